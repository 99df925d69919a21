// Sizes that fit the screen: a window opens no larger than the work area of its monitor, and its
// minimum size gives way where that work area is smaller.

#include <algorithm>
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

PhysicalRect physical_rect(const GdkRectangle& logical, int scale) {
  return {{logical.x * scale, logical.y * scale}, {logical.width * scale, logical.height * scale}};
}

}  // namespace

void WebWindow::fit_opening_size() {
  int factor = scale();
  GdkMonitor* monitor = opening_gdk_monitor(gtk_widget_get_display(GTK_WIDGET(gtk_window())));
  PhysicalRect wanted{
      {0, 0},
      {logical(config_.inner_size.width) * factor, logical(config_.inner_size.height) * factor}};
  PhysicalSize size =
      monitor ? fit_into_work_area(wanted, work_area_size(monitor, factor)).size : wanted.size;
  gtk_window_set_default_size(gtk_window(), size.width / factor, size.height / factor);
  fit_minimum_size_to(monitor);
}

void WebWindow::fit_minimum_size_to(GdkMonitor* monitor) {
  if (!config_.min_inner_size)
    return;
  // The window manager's frame takes its part of the area too, once the window has one.
  PhysicalSize frame = frame_room();
  if (monitor && monitor == minimum_fitted_to_ && frame == minimum_frame_room_)
    return;
  minimum_fitted_to_ = monitor;
  minimum_frame_room_ = frame;
  int factor = scale();
  PhysicalSize area;
  if (monitor) {
    PhysicalSize work_area = work_area_size(monitor, factor).size;
    area = {std::max(1, work_area.width - frame.width),
            std::max(1, work_area.height - frame.height)};
  }
  PhysicalSize minimum = fit_minimum_size(*config_.min_inner_size, factor, area);
  GdkGeometry geometry{};
  // Rounded down: the minimum stays within the area.
  geometry.min_width = minimum.width / factor;
  geometry.min_height = minimum.height / factor;
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

PhysicalSize WebWindow::frame_room() const {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window()));
  if (!window || !gtk_widget_get_mapped(GTK_WIDGET(gtk_window())))
    return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(window, &frame);
  int factor = scale();
  return {std::max(0, frame.width - gdk_window_get_width(window)) * factor,
          std::max(0, frame.height - gdk_window_get_height(window)) * factor};
}

void WebWindow::fit_minimum_size_to_current_monitor() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window()));
  if (!window)
    return;
  fit_minimum_size_to(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(gtk_window())), window));
}

// The window manager's frame is known only once the window is on screen: a window whose frame
// then reaches past the work area is made smaller by the excess and moved into it.
void WebWindow::fit_frame_into_work_area() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window()));
  // The compositor alone places windows on Wayland; a maximised or full-screen window takes what
  // the window manager gives it.
  if (!window || !knows_position() ||
      (gdk_window_get_state(window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) !=
          0) {
    return;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(window, &frame);
  GdkRectangle area{};
  gdk_monitor_get_workarea(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(gtk_window())), window),
      &area);
  int factor = scale();
  PhysicalRect outer = physical_rect(frame, factor);
  PhysicalRect fitted = fit_into_work_area(outer, physical_rect(area, factor));
  if (fitted == outer)
    return;
  fit_minimum_size_to_current_monitor();
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  gtk_window_resize(gtk_window(), width - (outer.size.width - fitted.size.width) / factor,
                    height - (outer.size.height - fitted.size.height) / factor);
  gtk_window_move(gtk_window(), fitted.position.x / factor, fitted.position.y / factor);
}

gboolean WebWindow::on_mapped(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->fit_frame_into_work_area();
  return FALSE;
}

}  // namespace toolkit
