#pragma once

#include "toolkit/app.h"

namespace zelvar {

// The tray's "update" entry: a manual update check on a background task; returns at once.
void start_manual_update_check(toolkit::App& app);

// The tray's "quit" entry: installs a pending update first (which restarts the program), then
// asks the run loop to end with code 0.
void quit_from_tray(toolkit::App& app);

}  // namespace zelvar
