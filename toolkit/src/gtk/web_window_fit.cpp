// Sizes that fit the screen: a window opens no larger than the work area of its monitor, and its
// minimum size gives way where that work area is smaller.

#include <cmath>

#include "toolkit/window_fit.h"
#include "web_window.h"

namespace toolkit {

namespace {

// Where GTK puts a window that nothing else places.
GdkMonitor* opening_gdk_monitor(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary ? primary : gdk_display_get_monitor(display, 0);
}

// The monitor's work area at the origin, in physical pixels at `scale`; only its size counts
// while the window is not placed yet.
PhysicalRect work_area_size(GdkMonitor* monitor, int scale) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {{0, 0}, {area.width * scale, area.height * scale}};
}

int logical(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

void WebWindow::fit_opening_size() {
  int factor = scale();
  GdkMonitor* monitor = opening_gdk_monitor(gtk_widget_get_display(GTK_WIDGET(gtk_window())));
  PhysicalRect wanted{{0, 0},
                      {logical(config_.inner_size.width) * factor,
                       logical(config_.inner_size.height) * factor}};
  PhysicalSize size = monitor ? fit_into_work_area(wanted, work_area_size(monitor, factor)).size
                              : wanted.size;
  gtk_window_set_default_size(gtk_window(), size.width / factor, size.height / factor);
  fit_minimum_size_to(monitor);
}

void WebWindow::fit_minimum_size_to(GdkMonitor* monitor) {
  if (!config_.min_inner_size || (monitor && monitor == minimum_fitted_to_))
    return;
  minimum_fitted_to_ = monitor;
  int factor = scale();
  PhysicalSize area = monitor ? work_area_size(monitor, factor).size : PhysicalSize{};
  PhysicalSize minimum = fit_minimum_size(*config_.min_inner_size, factor, area);
  GdkGeometry geometry{};
  // Rounded down: the minimum stays within the area.
  geometry.min_width = minimum.width / factor;
  geometry.min_height = minimum.height / factor;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void WebWindow::fit_minimum_size_to_current_monitor() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window()));
  if (!window)
    return;
  fit_minimum_size_to(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(gtk_window())), window));
}

}  // namespace toolkit
