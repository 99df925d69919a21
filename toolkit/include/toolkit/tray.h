#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/assets.h"
#include "toolkit/error.h"
#include "toolkit/menu.h"

namespace toolkit {

struct TrayConfig {
  std::string id;
  Icon icon;
  // The same image drawn larger, for desktops that show the icon bigger than `icon`.
  std::vector<Icon> larger_icons;
  std::optional<std::string> tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = false;
};

// Whether the desktop shows status icons: a StatusNotifierWatcher on the session bus with at
// least one host registered. Unknown until the bus has answered, at start.
enum class TrayHost { Unknown, Present, Absent };

// The status icon. Absent desktop support (no watcher on the bus) is not an error: the icon
// shows up when a host appears.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  [[nodiscard]] virtual Result<void> set_tooltip(const std::optional<std::string>& tooltip) = 0;
};

}  // namespace toolkit
