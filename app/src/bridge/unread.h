#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/app.h"

namespace zelvar {

// The tray tooltip for an unread count: "Zelvar", the singular text, or the plural format.
std::string unread_tooltip(std::uint32_t count);
// The window title for an unread count: "Zelvar" or "Zelvar (n)".
std::string unread_title(std::uint32_t count);

// Shows the count in the tray tooltip, the window title and the launcher badge. Each display
// that cannot change keeps its previous value; this never fails.
void show_unread(toolkit::App& app, std::uint32_t count);

}  // namespace zelvar
