#pragma once

#include <string>
#include <string_view>

#include "toolkit/app.h"

namespace zelvar {

// The script that routes clicks and window.open calls for other origins to open_external.
std::string_view link_routing_script();

// "http", "https", "mailto", "tel" and "whatsapp": what may be handed to the system opener.
bool is_openable_scheme(std::string_view scheme);

// The main window's navigation filter: built-in pages and the server's origin stay in the
// window; anything else goes to the system opener and is cancelled.
bool allow_navigation(toolkit::App& app, const std::string& url);

}  // namespace zelvar
