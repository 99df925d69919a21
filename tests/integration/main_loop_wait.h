#pragma once

#include <glib.h>

#include <functional>

// Runs the default main loop until `done` holds, at most `seconds` (a loaded machine may be
// slow); whether it held.
inline bool run_until(const std::function<bool()>& done, int seconds = 60) {
  gint64 deadline = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}
