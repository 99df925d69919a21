#pragma once

// What the tests of a bare toolkit web window share: a sink for the window's events that
// nothing listens to, and a wait that runs the main loop.

#include <glib.h>

#include <functional>
#include <string>

#include "toolkit/backend.h"

namespace toolkit {

class NullSink final : public EventSink {
 public:
  void on_loop_ready() override {}
  void on_window_event(const std::string&, WindowEvent&) override {}
  void on_invoke(Invocation) override {}
  void on_menu_event(const std::string&) override {}
  void on_tray_event(const TrayIconEvent&) override {}
  void on_reopen(bool) override {}
  void on_exit_requested() override {}
};

// Runs the default main loop until `done` holds, at most `seconds` (a loaded machine may be
// slow); whether it held.
inline bool run_until(const std::function<bool()>& done, int seconds = 60) {
  gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    // Not a wait for time: the poll step between two looks at `done` when the loop is idle.
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(2000);
  }
  return true;
}

}  // namespace toolkit
