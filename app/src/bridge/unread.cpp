#include "bridge/unread.h"

#include <fmt/format.h>

#include "program/records.h"
#include "program/user_notice.h"

namespace zelvar {

std::string unread_tooltip(std::uint32_t count) {
  if (count == 0)
    return "Zelvar";
  if (count == 1)
    return "Zelvar \u2014 1 notification";
  return fmt::format("Zelvar \u2014 {} notifications", count);
}

std::string unread_title(std::uint32_t count) {
  if (count == 0)
    return "Zelvar";
  return fmt::format("Zelvar ({})", count);
}

void show_unread(toolkit::App& app, std::uint32_t count) {
  // The lock is held only to copy the handle, never while talking to the tray.
  if (auto tray = app.state<TrayState>()->icon.get()) {
    (void)tray->set_tooltip(unread_tooltip(count));  // a refused tooltip keeps the old one
  }
  if (auto window = app.window(kMainWindowLabel)) {
    (void)window->set_title(unread_title(count));  // a refused title keeps the old one
  }
  std::optional<std::int64_t> badge;
  if (count > 0)
    badge = count;
  (void)app.set_badge_count(badge);  // no launcher to show it is not an error here
}

}  // namespace zelvar
