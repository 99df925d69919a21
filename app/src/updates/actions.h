#pragma once

#include "toolkit/app.h"

namespace zelvar {

// The tray's "update" entry: a manual update check on a background task; returns at once.
void start_manual_update_check(toolkit::App& app);

// The tray's "quit" entry: installs a pending update first (which restarts the program), then
// asks the run loop to end with code 0; after a failed installation, once its message has
// reached the notification service (at most kLastMessageWait later).
void quit_from_tray(toolkit::App& app);

// The restart after an installation could not start the new version: tells the user, who would
// otherwise see the program vanish.
void on_restart_failed(toolkit::App& app, const toolkit::Error& error,
                       std::function<void()> finished);

}  // namespace zelvar
