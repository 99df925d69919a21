#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/user_notice.h"
#include "toolkit/app.h"

namespace zelvar {

// Set to 1, offers the web inspector in the main window (for support).
inline constexpr const char* kWebInspectorVariable = "ZELVAR_WEB_INSPECTOR";

// The browser identification of WebKit on Linux for the architecture the program was built for,
// " ZelvarApp ZelvarDesktop/" and the version.
std::string user_agent(std::string_view version);

// "window.__ZELVAR_SERVER__ = <server as a string literal>;<link routing script>"
std::string page_environment_script(std::string_view server, std::string_view link_routing);

// A JavaScript double-quoted string literal holding `text`.
std::string js_string_literal(std::string_view text);

toolkit::WindowConfig main_window_config(const toolkit::Context& context);

// Size of a secondary window next to a main window of `main_size` (logical pixels).
toolkit::LogicalSize secondary_window_size(toolkit::LogicalSize main_size);

// The window opened for a page's new-window request on the server's origin (or with no address
// yet): the main window's user agent, navigation filter and find bar, and nothing of its own
// beyond that (no page commands, tray entry, badge or stored state). Nothing for any other
// address: the navigation filter has sent those to the system opener already.
std::optional<toolkit::WindowConfig> secondary_window_config(toolkit::App& app,
                                                             const toolkit::Navigation& navigation);

// True when one argument, compared as a whole, is "--minimized".
bool has_minimized_flag(const std::vector<std::string>& args);

// Creates the window hidden on the start page and shows it unless started with --minimized.
[[nodiscard]] toolkit::Result<void> create_main_window(toolkit::App& app);

// Brings the main window forward: un-minimise, show, focus. `activation_token` is the one the
// desktop gave to the launch that asks for the window, if any (Wayland needs it to let the
// window take the focus). Callable from any thread.
void show_main_window(toolkit::App& app, std::string activation_token = {});

// Loads server address + `path` in the main window, then brings it forward. Any thread.
void navigate_main_window(toolkit::App& app, const std::string& path);

}  // namespace zelvar
