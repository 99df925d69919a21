#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/app.h"

namespace zelvar {

inline constexpr const char* kTrayId = "zelvar";

// The tray menu's entries, top to bottom.
struct TrayMenu {
  std::shared_ptr<toolkit::Menu> menu;
  std::shared_ptr<toolkit::MenuItem> autostart;  // the check entry the menu handler updates
};

// Builds the nine-entry menu: the entries are created in a fixed order (the four shortcuts,
// the login-start check entry ticked when the login item is registered, "update", which goes
// to UpdateItem, "quit", then the separators) and placed in display order.
[[nodiscard]] toolkit::Result<TrayMenu> build_tray_menu(toolkit::App& app);

// Creates the tray icon with the default window icon, the tooltip "Zelvar" and `menu`, and
// stores it in TrayState. Stops the program with "icône du logiciel" when the build has no
// icon.
[[nodiscard]] toolkit::Result<void> build_tray_icon(toolkit::App& app,
                                                    std::shared_ptr<toolkit::Menu> menu);

// The set-up steps of the tray: the menu, the icon, and the handlers of their events and of
// the desktop's tray host.
[[nodiscard]] toolkit::Result<void> set_up_tray(toolkit::App& app);

// Records whether the desktop shows the tray icon. Without a tray host a hidden main window
// could not be reached from the desktop: it is shown minimised, in the task bar. That covers a
// --minimized start on a desktop without a tray and a tray that goes away while the window
// waits in it. A host that appears changes nothing on screen; closing hides into it again.
void on_tray_host_changed(toolkit::App& app, toolkit::TrayHost host);

}  // namespace zelvar
