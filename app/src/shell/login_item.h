#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/login_item_files.h"
#include "toolkit/app.h"
#include "toolkit/facility.h"

namespace zelvar {

// The login-item manager: what starts the program at login, prepared once when the facility
// starts and never changed afterwards.
struct LoginItemManager {
  LoginCommand command;  // the product name, the canonical program path, "--minimized"
};

// The manager for the executable that `executable_link` names ("/proc/self/exe" for the
// running program). Fails when that path cannot be made canonical.
[[nodiscard]] toolkit::Result<LoginItemManager> make_login_item_manager(
    const std::string& name, const std::filesystem::path& executable_link = "/proc/self/exe");

// Where the login item lives: $XDG_CONFIG_HOME/autostart/<name>.desktop (~/.config when unset).
[[nodiscard]] toolkit::Result<std::filesystem::path> login_item_path(
    const LoginItemManager& manager);
// True when anything exists at that path, whatever it holds.
[[nodiscard]] toolkit::Result<bool> is_registered(const LoginItemManager& manager);
// Writes the entry, replacing any file there; takes effect at the next login.
[[nodiscard]] toolkit::Result<void> register_login_item(const LoginItemManager& manager);
// Removes the entry; succeeds when there is none.
[[nodiscard]] toolkit::Result<void> unregister_login_item(const LoginItemManager& manager);

// The three operations as the tray toggle uses them.
struct LoginItemControl {
  std::function<toolkit::Result<bool>()> is_registered;
  std::function<toolkit::Result<void>()> register_item;
  std::function<toolkit::Result<void>()> unregister_item;
};
LoginItemControl login_item_control(const std::shared_ptr<const LoginItemManager>& manager);

// The running program's manager, once the facility has started (null before).
std::shared_ptr<const LoginItemManager> login_item_manager(toolkit::App& app);

// The "autostart" facility: prepares the manager at start (a failure stops the start) and
// offers "enable", "disable" and "is_enabled" to pages that are granted them.
toolkit::Facility login_item_facility();

}  // namespace zelvar
