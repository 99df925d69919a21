#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/menu.h"
#include "toolkit/thread_check.h"

namespace toolkit::dbus {

// A menu entry whose changes reach the menus exporting it. Like every window and tray object
// it belongs to the main thread: a change from another thread is refused.
class DbusMenuItem final : public MenuItem {
 public:
  using Listener = std::function<void(const DbusMenuItem& item)>;

  explicit DbusMenuItem(MenuItemSpec spec);

  const std::string& id() const override { return spec_.id; }
  MenuItemKind kind() const override { return spec_.kind; }
  std::string text() const override { return spec_.text; }
  bool checked() const override { return spec_.checked; }
  bool enabled() const { return spec_.enabled; }
  [[nodiscard]] Result<void> set_text(const std::string& text) override;
  [[nodiscard]] Result<void> set_enabled(bool enabled) override;
  [[nodiscard]] Result<void> set_checked(bool checked) override;

  // `listener` hears every change while the returned token lives.
  [[nodiscard]] std::shared_ptr<void> listen(Listener listener);

 private:
  void check_thread() const;
  void notify();

  MenuItemSpec spec_;
  ThreadChecker thread_;
  std::vector<std::weak_ptr<Listener>> listeners_;
};

class DbusMenu final : public Menu {
 public:
  explicit DbusMenu(std::vector<std::shared_ptr<DbusMenuItem>> items) : items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override {
    return {items_.begin(), items_.end()};
  }
  const std::vector<std::shared_ptr<DbusMenuItem>>& entries() const { return items_; }

 private:
  std::vector<std::shared_ptr<DbusMenuItem>> items_;
};

// A menu of entries made by this backend; any other entry is an error.
[[nodiscard]] Result<std::shared_ptr<DbusMenu>> make_menu(
    const std::vector<std::shared_ptr<MenuItem>>& items);

}  // namespace toolkit::dbus
