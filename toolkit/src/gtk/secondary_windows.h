#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/backend.h"

namespace toolkit {

class WebWindow;

// The secondary windows that the pages of one window (and of those windows in turn) open.
// They report here instead of to the program: their window events and closes stay among them,
// and only the requests that concern the whole program (to end it, the display gone) go on.
// Destroying the family closes every window in it.
class SecondaryWindows final : public EventSink {
 public:
  explicit SecondaryWindows(EventSink& program) : program_(program) {}
  ~SecondaryWindows() override;
  SecondaryWindows(const SecondaryWindows&) = delete;
  SecondaryWindows& operator=(const SecondaryWindows&) = delete;

  // A label for the next window, unique in the family.
  std::string next_label(const std::string& base);
  void add(std::shared_ptr<WebWindow> window);

  void on_loop_ready() override {}
  void on_window_event(const std::string& label, WindowEvent& event) override;
  // They have no page bridge; a call cannot arrive, and would be refused.
  void on_invoke(Invocation invocation) override;
  void on_menu_event(const std::string&) override {}
  void on_tray_event(const TrayIconEvent&) override {}
  void on_reopen(bool) override {}
  void on_exit_requested() override { program_.on_exit_requested(); }
  [[noreturn]] void on_display_lost() override;

 private:
  EventSink& program_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  unsigned int opened_ = 0;
};

// Sizes `window` to `wanted` (logical pixels) cut to the work area of the monitor that shows
// `opener`, and places it centred over `opener`, inside that work area. Where the desktop places
// windows itself (Wayland) only the size holds.
void place_over_opener(GtkWindow* window, GtkWindow* opener, LogicalSize wanted);

}  // namespace toolkit
