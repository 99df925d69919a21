#pragma once

#include <string>
#include <string_view>

#include "toolkit/app.h"
#include "toolkit/window.h"

namespace zelvar {

// The script that routes clicks and window.open calls for other origins to open_external.
std::string_view link_routing_script();

// "http", "https", "mailto", "tel" and "whatsapp": what may be handed to the system opener.
bool is_openable_scheme(std::string_view scheme);

// What the main window does with one navigation.
enum class NavigationVerdict {
  Stay,         // the navigation goes ahead in the window
  OpenOutside,  // cancelled, and the address goes to the system opener
  Drop,         // cancelled quietly
};

// The navigation filter's rules, given the server address and free of side effects: built-in
// pages, "about:" pages and the server's origin stay in the window. Anything else is cancelled,
// and reaches the system opener only when its scheme is one that open_external accepts and it
// is the top frame's own navigation or one the user started: a new window that no click asked
// for is dropped. Frames never get here with another origin: the main window keeps them to the
// page's own origin (see main_window_config).
NavigationVerdict judge_navigation(const toolkit::Navigation& navigation, std::string_view server);

// The main window's navigation filter: judges the navigation against the current server
// address and hands the address to the system opener when the verdict says so.
bool allow_navigation(toolkit::App& app, const toolkit::Navigation& navigation);

}  // namespace zelvar
