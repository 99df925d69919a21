#pragma once

#include <chrono>
#include <stop_token>

#include "toolkit/app.h"

namespace zelvar {

// Ends the periodic task's wait when the program exits, so the task never outlives the shell.
struct PeriodicCheckControl {
  std::stop_source stop;
};

struct PeriodicTiming {
  std::chrono::steady_clock::duration first_delay;
  std::chrono::steady_clock::duration interval;
};

// The program's timing: 20 seconds, then 6 hours after each check, unless a test registered an
// UpdaterTuning.
PeriodicTiming periodic_timing(toolkit::App& app);

// Waits `first_delay`, then runs an automatic check, waits `interval` after it has ended, and
// again, until `stop` is requested. Waits are on the monotonic clock.
void run_periodic_checks(toolkit::App& app, PeriodicTiming timing, const std::stop_token& stop);

// The last step of set-up: one detached task running the loop above for the life of the process.
void start_periodic_update_task(toolkit::App& app);

}  // namespace zelvar
