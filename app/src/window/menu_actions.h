#pragma once

#include <string>

#include "shell/login_item.h"
#include "toolkit/app.h"

namespace zelvar {

// The tray menu's handler: runs the action of the entry with `id` ("open", "dashboard",
// "calendar", "tasks", "autostart", "update", "quit"); any other id is ignored.
// `autostart` is the login-start check entry.
void on_menu_event(toolkit::App& app, const std::string& id, toolkit::MenuItem& autostart);

// The tray icon's handler: a completed left click (the button's release) brings the window
// forward; every other event is ignored.
void on_tray_icon_event(toolkit::App& app, const toolkit::TrayIconEvent& event);

// Switches start at login and sets the entry's tick to the registration as it really is
// afterwards, whatever failed on the way.
void toggle_login_start(const LoginItemControl& login_item, toolkit::MenuItem& autostart);

}  // namespace zelvar
