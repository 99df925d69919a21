#pragma once

#include "toolkit/app.h"
#include "updates/release_check.h"
#include "updates/settings.h"

namespace zelvar {

// Who started a check: the periodic task stays silent unless it has something to announce; a
// check from the tray menu reports every outcome and installs at once.
enum class CheckTrigger { Automatic, Manual };

// The settings and values one check runs with.
struct PreparedCheck {
  UpdaterSettings settings;
  CheckEnvironment environment;
};

// Reads the updater settings of the application context afresh; fails without an endpoint.
[[nodiscard]] toolkit::Result<PreparedCheck> prepare_update_check(toolkit::App& app);

// One update check from start to end: install a pending update (manual) or stay quiet
// (automatic); otherwise ask the server, download and verify, keep the update pending, then
// announce it (automatic, main window visible) or install it and restart. Reports only through
// notifications. Runs on a worker thread.
void check_for_update(toolkit::App& app, CheckTrigger trigger);

}  // namespace zelvar
