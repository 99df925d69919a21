#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace toolkit {

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItemSpec {
  std::string id;
  std::string text;
  MenuItemKind kind = MenuItemKind::Normal;
  bool enabled = true;
  bool checked = false;
};

// One entry of a menu; its text and state can change while the menu is shown.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual MenuItemKind kind() const = 0;
  virtual std::string text() const = 0;
  virtual bool checked() const = 0;
  [[nodiscard]] virtual Result<void> set_text(const std::string& text) = 0;
  [[nodiscard]] virtual Result<void> set_enabled(bool enabled) = 0;
  [[nodiscard]] virtual Result<void> set_checked(bool checked) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  virtual std::vector<std::shared_ptr<MenuItem>> items() const = 0;
};

}  // namespace toolkit
