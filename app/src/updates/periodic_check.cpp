#include "updates/periodic_check.h"

#include <condition_variable>
#include <mutex>

#include "updates/self_update.h"
#include "updates/tuning.h"
#include "updates/update_check.h"

namespace zelvar {

namespace {

// False when the wait ended because a stop was requested.
bool wait_unless_stopped(std::chrono::steady_clock::duration delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  (void)wake.wait_for(lock, stop, delay, [] { return false; });  // only time or a stop ends it
  return !stop.stop_requested();
}

}  // namespace

void run_periodic_checks(toolkit::App& app, PeriodicTiming timing, const std::stop_token& stop) {
  if (!wait_unless_stopped(timing.first_delay, stop))
    return;
  for (;;) {
    check_for_update(app, CheckTrigger::Automatic);
    if (!wait_unless_stopped(timing.interval, stop))
      return;
  }
}

PeriodicTiming periodic_timing(toolkit::App& app) {
  auto tuning = updater_tuning(app);
  return {.first_delay = tuning.first_delay, .interval = tuning.interval};
}

void start_periodic_update_task(toolkit::App& app) {
  // A copy that does not update itself has nothing to check for.
  if (!self_updating_bundle(app))
    return;
  auto control = app.state<PeriodicCheckControl>();
  if (!control)
    control = std::make_shared<PeriodicCheckControl>();
  auto timing = periodic_timing(app);
  app.spawn(
      [&app, control, timing] { run_periodic_checks(app, timing, control->stop.get_token()); });
}

}  // namespace zelvar
