#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbus_handles.h"
#include "session_bus.h"
#include "toolkit/notifier.h"
#include "toolkit/thread_check.h"

namespace toolkit::dbus {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

struct NotifierSettings {
  std::string application_name;  // shown by the server as the sender
  std::string desktop_entry;     // the desktop file's name without ".desktop"
  std::string icon_name;         // the application's icon in the icon theme
};

// Notify's parameters, (susssasa{sv}i). `escape_body` is for servers that read the body as
// markup: the text then shows exactly as written. `clickable` adds the "default" action, which
// servers report when the notification itself is clicked.
glib::Variant notify_parameters(const NotifierSettings& settings, const Notification& notification,
                                bool escape_body, bool clickable);

// The handlers of shown notifications by the server's id, until the server closes them.
// Main thread only.
struct NotificationRoutes {
  std::map<guint32, std::function<void(const std::string&)>> handlers;
  // Tagged notifications: the server's id of each shown one, the tags still waiting for the
  // server's answer, and those of them withdrawn meanwhile (closed as soon as the id comes).
  std::map<std::string, guint32> tagged;
  std::set<std::string> awaiting;
  std::set<std::string> withdrawn_early;
  // Hears the activation token a server sends just before an action of one of these
  // notifications (ActivationToken), so that the window the action brings forward may take the
  // focus under Wayland.
  std::function<void(const std::string&)> on_activation_token;
  // The server's signals, heard from the first notification with a handler on; declared last,
  // so that they end before what their handlers read.
  ConnectionRegistration action_subscription;
  ConnectionRegistration closed_subscription;
  ConnectionRegistration token_subscription;
};
// True when GetCapabilities' answer lists "body-markup".
bool reads_body_markup(const std::vector<std::string>& capabilities);

// Desktop notifications through org.freedesktop.Notifications. Nothing blocks: `done` runs on
// the main thread once the server has answered, with its error text when it refused or when
// there is no server or no bus. Main thread only: the thread that made it.
class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::shared_ptr<SessionBus> bus, NotifierSettings settings);
  void show(const Notification& notification, std::function<void(Result<void>)> done) override;
  // Asks the server to close the notification (CloseNotification).
  void withdraw(const std::string& tag) override;
  void on_activation_token(std::function<void(const std::string&)> handler) {
    thread_.check("DbusNotifier::on_activation_token");
    routes_->on_activation_token = std::move(handler);
  }

 private:
  ThreadChecker thread_;
  std::shared_ptr<SessionBus> bus_;
  NotifierSettings settings_;
  std::shared_ptr<NotificationRoutes> routes_ = std::make_shared<NotificationRoutes>();
};

}  // namespace toolkit::dbus
