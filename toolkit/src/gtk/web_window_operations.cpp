// The window's own operations and what it answers about itself: showing, hiding, placing and
// sizing it, and its state as the display last reported it.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "activation.h"
#include "local_scheme.h"
#include "web_window.h"

namespace toolkit {

namespace {

// Rounds to the nearest logical pixel, halves away from zero: 1001 at scale 2 is 500.5 and gives
// 501, and -3 gives -2. Dividing as double matters, since integer division would drop the half
// first.
int to_logical(int physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// Whole factors make this direction exact; only the way back, to_logical(), has to round.
PhysicalRect physical_rect(const GdkRectangle& logical, int scale) {
  return {{logical.x * scale, logical.y * scale}, {logical.width * scale, logical.height * scale}};
}

}  // namespace

Result<void> WebWindow::show() {
  TOOLKIT_TRY(alive());
  gtk_widget_show(GTK_WIDGET(gtk_window()));
  return {};
}

Result<void> WebWindow::hide() {
  TOOLKIT_TRY(alive());
  // Hiding goes through hide_keeping_place() because GTK 3 loses the position of a hidden window;
  // calling gtk_widget_hide() directly would let the next show() put it elsewhere.
  hide_keeping_place();
  return {};
}

Result<void> WebWindow::minimize() {
  TOOLKIT_TRY(alive());
  // A hidden window maps iconified: it appears in the task bar only.
  gtk_window_iconify(gtk_window());
  // Comes after the iconify request, so that a hidden window does not first appear at its full
  // size.
  gtk_widget_show(GTK_WIDGET(gtk_window()));
  return {};
}

Result<void> WebWindow::unminimize() {
  TOOLKIT_TRY(alive());
  // Does not show the window: one that was hidden stays hidden, unlike with set_focus().
  gtk_window_deiconify(gtk_window());
  return {};
}

Result<void> WebWindow::set_focus() {
  TOOLKIT_TRY(alive());
  // Presenting does more than focus: GTK also shows a hidden window and restores a minimised one.
  gtk_window_present(gtk_window());
  return {};
}

Result<void> WebWindow::present(const std::string& activation_token) {
  TOOLKIT_TRY(alive());
  // The token is set first, because presenting is the request it has to accompany.
  set_activation_token(gtk_window(), activation_token);
  gtk_window_present(gtk_window());
  // A compositor without xdg-activation shows nothing of the token; this line, printed with
  // G_MESSAGES_DEBUG=Zelvar, tells that it was handed on.
  g_log("Zelvar", G_LOG_LEVEL_DEBUG, "window '%s' presented with activation token %s",
        config_.label.c_str(), activation_token.c_str());
  return {};
}

Result<void> WebWindow::set_title(const std::string& title) {
  TOOLKIT_TRY(alive());
  gtk_window_set_title(gtk_window(), title.c_str());
  return {};
}

Result<void> WebWindow::maximize() {
  TOOLKIT_TRY(alive());
  gtk_window_maximize(gtk_window());
  return {};
}

Result<void> WebWindow::set_fullscreen(bool fullscreen) {
  TOOLKIT_TRY(alive());
  // This only asks the window manager. is_fullscreen() reads the reported state, so it may still
  // give the old answer right after this call.
  if (fullscreen)
    gtk_window_fullscreen(gtk_window());
  else
    gtk_window_unfullscreen(gtk_window());
  return {};
}

Result<void> WebWindow::set_decorations(bool decorated) {
  TOOLKIT_TRY(alive());
  gtk_window_set_decorated(gtk_window(), decorated);
  return {};
}

Result<void> WebWindow::set_inner_size(PhysicalSize size) {
  TOOLKIT_TRY(alive());
  // Zero and negative sizes are refused here, since gtk_window_resize() accepts positive sizes
  // only.
  if (size.width <= 0 || size.height <= 0)
    return fail("invalid window size " + std::to_string(size.width) + "x" +
                std::to_string(size.height));
  int factor = scale();
  // A tiny but valid size can still round to zero: 1 physical pixel at scale 3 is 0.33 logical,
  // which becomes 0 and is raised to 1.
  gtk_window_resize(gtk_window(), std::max(1, to_logical(size.width, factor)),
                    std::max(1, to_logical(size.height, factor)));
  return {};
}

Result<void> WebWindow::set_outer_position(PhysicalPosition position) {
  TOOLKIT_TRY(alive());
  int factor = scale();
  // Negative coordinates are passed on unchecked: a monitor may lie left of or above the origin.
  gtk_window_move(gtk_window(), to_logical(position.x, factor), to_logical(position.y, factor));
  return {};
}

Result<void> WebWindow::navigate(const std::string& url) {
  TOOLKIT_TRY(alive());
  // The load only starts here, so success says nothing about the page; a load that fails later
  // comes through on_load_failed().
  webkit_web_view_load_uri(view_.get(), window_address(url, local_scheme_, local_host_).c_str());
  return {};
}

// Queries.

Result<std::string> WebWindow::title() const {
  TOOLKIT_TRY(alive());
  const char* title = gtk_window_get_title(gtk_window());
  // GTK gives null when no title was set, and a std::string must not be built from null.
  return std::string(title ? title : "");
}

Result<std::string> WebWindow::url() const {
  TOOLKIT_TRY(alive());
  const char* uri = webkit_web_view_get_uri(view_.get());
  // WebKit has no address to give before the first load, which reads as an empty string.
  return std::string(uri ? uri : "");
}

Result<double> WebWindow::scale_factor() const {
  TOOLKIT_TRY(alive());
  return static_cast<double>(scale());
}

Result<PhysicalSize> WebWindow::inner_size() const {
  TOOLKIT_TRY(alive());
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  int factor = scale();
  // Because set_inner_size() rounds, a size may not read back exactly: 1001 wide at scale 2 is set
  // as 501 logical and read as 1002.
  return PhysicalSize{width * factor, height * factor};
}

Result<PhysicalPosition> WebWindow::outer_position() const {
  TOOLKIT_TRY(alive());
  // The last place the display reported: GTK would ask the gone X server for the frame.
  if (display_lost())
    return last_position_;
  int x = 0, y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  int factor = scale();
  return PhysicalPosition{x * factor, y * factor};
}

Result<bool> WebWindow::is_maximized() const {
  TOOLKIT_TRY(alive());
  return gtk_window_is_maximized(gtk_window()) != FALSE;
}

Result<bool> WebWindow::is_minimized() const {
  TOOLKIT_TRY(alive());
  // GTK 3 has a getter for maximised but none for iconified or full screen, so those two are read
  // from the state bits.
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> WebWindow::is_visible() const {
  TOOLKIT_TRY(alive());
  // This is the widget's own flag: a minimised window still counts as visible.
  return gtk_widget_get_visible(GTK_WIDGET(gtk_window())) != FALSE;
}

Result<bool> WebWindow::is_decorated() const {
  TOOLKIT_TRY(alive());
  return gtk_window_get_decorated(gtk_window()) != FALSE;
}

Result<bool> WebWindow::is_resizable() const {
  TOOLKIT_TRY(alive());
  return gtk_window_get_resizable(gtk_window()) != FALSE;
}

Result<bool> WebWindow::is_fullscreen() const {
  TOOLKIT_TRY(alive());
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<std::vector<Monitor>> WebWindow::available_monitors() const {
  TOOLKIT_TRY(alive());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window()));
  std::vector<Monitor> monitors;
  int count = gdk_display_get_n_monitors(display);
  // A monitor that GDK no longer returns is skipped, so the list may be shorter than the count, or
  // empty.
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor)
      continue;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    GdkRectangle work_area{};
    gdk_monitor_get_workarea(monitor, &work_area);
    // Each monitor is converted with its own factor, not the window's: 1920x1080 logical at factor
    // 2 is listed as 3840x2160.
    int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    // Without a model name the GDK index serves, as in "monitor 0" for the first.
    monitors.push_back(Monitor{
        .name = model && *model ? model : "monitor " + std::to_string(i),
        .position = {geometry.x * factor, geometry.y * factor},
        .size = {geometry.width * factor, geometry.height * factor},
        .scale_factor = static_cast<double>(factor),
        .work_area = physical_rect(work_area, factor),
        .primary = gdk_monitor_is_primary(monitor) != FALSE,
    });
  }
  return monitors;
}

// Wayland does not tell a client where its windows are, so callers ask this before they rely on a
// position, as fit_frame_into_work_area() does.
bool WebWindow::knows_position() const {
  return !is_wayland(gtk_widget_get_display(GTK_WIDGET(window_.get())));
}

}  // namespace toolkit
