#pragma once

// The desktop services a Linux backend gets over the session bus: the tray icon with its menu,
// whether a tray host shows it, notifications, the launcher badge and the session manager. The
// display toolkit is none of their business.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher_entry.h"
#include "menu_model.h"
#include "notifications.h"
#include "session_bus.h"
#include "session_client.h"
#include "status_notifier_item.h"
#include "toolkit/backend.h"
#include "toolkit/thread_check.h"
#include "tray_host.h"

namespace toolkit::dbus {

struct DesktopIdentity {
  std::string application_name;  // "Zelvar": the tray item's title, the notifications' sender
  std::string desktop_id;        // "zelvar.desktop": the launcher entry and notification hint
  std::string startup_id;        // the session manager's id for an autostarted process, if any
};

// Main thread only: the thread that made it, where the bus's callbacks run.
class Desktop {
 public:
  // Starts connecting to the session bus; `sink` hears tray and menu events, tray hosts coming
  // and going, and the end of the session (as an exit request).
  Desktop(EventSink& sink, DesktopIdentity identity);
  // On a given bus (tests, or a backend that has its own connection).
  Desktop(EventSink& sink, DesktopIdentity identity, std::shared_ptr<SessionBus> bus);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  [[nodiscard]] Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemSpec& spec);
  [[nodiscard]] Result<std::shared_ptr<Menu>> create_menu(
      const std::vector<std::shared_ptr<MenuItem>>& items);
  // One tray icon at a time: hosts find an item at a fixed path of the connection.
  [[nodiscard]] Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayConfig& config);
  Notifier& notifier() {
    thread_.check("Desktop::notifier");
    return notifier_;
  }
  TrayHost tray_host() const {
    thread_.check("Desktop::tray_host");
    return tray_host_->state();
  }
  [[nodiscard]] Result<void> set_badge_count(std::optional<std::int64_t> count);

  // Hears the activation tokens that tray hosts and notification servers hand over before an
  // activation.
  void on_activation_token(std::function<void(const std::string& token)> handler) {
    thread_.check("Desktop::on_activation_token");
    activation_token_handler_ = handler;
    notifier_.on_activation_token(std::move(handler));
  }
  const std::shared_ptr<SessionBus>& bus() const { return bus_; }

 private:
  ThreadChecker thread_;
  EventSink& sink_;
  DesktopIdentity identity_;
  std::shared_ptr<SessionBus> bus_;
  DbusNotifier notifier_;
  std::shared_ptr<LauncherEntry> launcher_;
  std::weak_ptr<StatusNotifierItem> tray_;
  std::shared_ptr<TrayHostWatch> tray_host_;
  std::shared_ptr<SessionClient> session_;
  std::function<void(const std::string&)> activation_token_handler_;
};

// The desktop file's name without ".desktop", as the notification hint wants it.
std::string desktop_entry_name(const std::string& desktop_id);

}  // namespace toolkit::dbus
