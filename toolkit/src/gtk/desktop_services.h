#pragma once

// The tray, menu, notification and opener objects of the GTK backend. Menus and the tray icon
// are plain in-memory objects for now: the D-Bus side (StatusNotifierItem, dbusmenu,
// org.freedesktop.Notifications) exports them later behind these same classes.

#include <memory>
#include <string>
#include <vector>

#include "toolkit/menu.h"
#include "toolkit/notifier.h"
#include "toolkit/tray.h"

namespace toolkit {

class PlainMenuItem final : public MenuItem {
 public:
  explicit PlainMenuItem(MenuItemSpec spec) : spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  MenuItemKind kind() const override { return spec_.kind; }
  std::string text() const override { return spec_.text; }
  bool checked() const override { return spec_.checked; }
  bool enabled() const { return spec_.enabled; }
  [[nodiscard]] Result<void> set_text(const std::string& text) override;
  [[nodiscard]] Result<void> set_enabled(bool enabled) override;
  [[nodiscard]] Result<void> set_checked(bool checked) override;

 private:
  MenuItemSpec spec_;
};

class PlainMenu final : public Menu {
 public:
  explicit PlainMenu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// Keeps its configuration until the status-notifier export takes it over.
class StoredTrayIcon final : public TrayIcon {
 public:
  explicit StoredTrayIcon(TrayConfig config) : config_(std::move(config)) {}
  const std::string& id() const override { return config_.id; }
  [[nodiscard]] Result<void> set_tooltip(const std::optional<std::string>& tooltip) override;
  const TrayConfig& config() const { return config_; }

 private:
  TrayConfig config_;
};

// Answers every notification with an error until the notification service is wired.
class UnavailableNotifier final : public Notifier {
 public:
  void show(const Notification& notification, std::function<void(Result<void>)> done) override;
};

// Hands addresses to the desktop's default application through GIO, without a shell.
class GioOpener final : public Opener {
 public:
  [[nodiscard]] Result<void> open_url(const std::string& url) override;
};

}  // namespace toolkit
