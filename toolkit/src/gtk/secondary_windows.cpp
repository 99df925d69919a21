/*
 * Keeps the windows opened by pages alive, and sizes and places new ones. The family holds a
 * shared reference to each window from add until that window reports Destroyed. The report names
 * the window by label only, so a window must be created with a label from next_label to be told
 * from its siblings. place_over_opener uses none of this state.
 */
#include "secondary_windows.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "web_window.h"

namespace toolkit {

namespace {

GdkRectangle work_area_of(GtkWindow* opener) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(opener));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(opener));
  // An opener that is not realized has no GdkWindow yet, and a display may name no primary
  // monitor, hence the fallbacks. With no monitor at all the area stays zero-sized, which
  // place_over_opener takes as unknown.
  GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (!monitor)
    monitor = gdk_display_get_primary_monitor(display);
  if (!monitor)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor)
    gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The start of a span of `length` centred on [start, start + span), kept inside
// [area_start, area_start + area_length).
int centred_inside(int start, int span, int length, int area_start, int area_length) {
  // An opener at 1700, 800 wide, centres a 600 wide window at 1800; in an area from 0 to 1920 that
  // is pulled back to 1320. When the window is longer than the area, the max keeps the upper bound
  // from falling below the lower one, which std::clamp requires.
  int centred = start + (span - length) / 2;
  return std::clamp(centred, area_start, area_start + std::max(0, area_length - length));
}

}  // namespace

SecondaryWindows::~SecondaryWindows() {
  // Each window's destruction reports here; the list is emptied before that can happen.
  auto closing = std::move(windows_);
  windows_.clear();
  closing.clear();
}

std::string SecondaryWindows::next_label(const std::string& base) {
  // The counter only goes up, so the label of a closed window is not given out again: "main" gives
  // "main-1", then "main-2".
  return base + "-" + std::to_string(++opened_);
}

void SecondaryWindows::add(std::shared_ptr<WebWindow> window) {
  windows_.push_back(std::move(window));
}

void SecondaryWindows::on_window_event(const std::string& label, WindowEvent& event) {
  if (event.kind != WindowEventKind::Destroyed)
    return;
  std::erase_if(windows_, [&label](const auto& window) { return window->label() == label; });
}

void SecondaryWindows::on_display_lost() {
  program_.on_display_lost();
  std::_Exit(1);  // not reached: the program's own handler ends the process
}

void SecondaryWindows::on_invoke(Invocation invocation) {
  invocation.responder.reject("no page commands in this window");
}

void place_over_opener(GtkWindow* window, GtkWindow* opener, LogicalSize wanted) {
  GdkRectangle area = work_area_of(opener);
  int width = static_cast<int>(std::lround(wanted.width));
  int height = static_cast<int>(std::lround(wanted.height));
  // An area of zero size would cut the window to nothing, so then the wanted size stands.
  if (area.width > 0 && area.height > 0) {
    width = std::min(width, area.width);
    height = std::min(height, area.height);
  }
  gtk_window_set_default_size(window, std::max(1, width), std::max(1, height));
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(opener))))
    return;
  int x = 0;
  int y = 0;
  int opener_width = 0;
  int opener_height = 0;
  gtk_window_get_position(opener, &x, &y);
  gtk_window_get_size(opener, &opener_width, &opener_height);
  gtk_window_move(window, centred_inside(x, opener_width, width, area.x, area.width),
                  centred_inside(y, opener_height, height, area.y, area.height));
}

}  // namespace toolkit
