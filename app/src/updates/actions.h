#pragma once

#include "toolkit/app.h"

namespace zelvar {

// Whether a tray host shows the tray icon now. Until the desktop has answered, it counts as
// absent, as it does for closing the window.
bool tray_shows_icon(toolkit::App& app);

// The tray's "update" entry: a manual update check on a background task; returns at once.
void start_manual_update_check(toolkit::App& app);

// The tray's "quit" entry: installs a pending update first (which restarts the program), then
// asks the run loop to end with code 0; after a failed installation, once its message has
// reached the notification service (at most kLastMessageWait later).
void quit_from_tray(toolkit::App& app);

// The announcement of a downloaded update that waits for the quit. On a desktop without a tray
// host, where the icon's menu is nowhere to be seen, it says so and offers the installation
// ("Installer et redémarrer", as the tray's update entry would). Any thread.
void announce_pending_update(toolkit::App& app, const std::string& version);

// Ctrl+Q, the key that quits. On a desktop without a tray host it is the only quit there is,
// and the main window makes it do what the tray's quit does.
bool is_quit_key(const toolkit::Shortcut& key);

// The restart after an installation could not start the new version: tells the user, who would
// otherwise see the program vanish.
void on_restart_failed(toolkit::App& app, const toolkit::Error& error,
                       std::function<void()> finished);

}  // namespace zelvar
