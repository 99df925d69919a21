#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glib_handles.h"
#include "session_bus.h"
#include "toolkit/notifier.h"

namespace toolkit::dbus {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

struct NotifierSettings {
  std::string application_name;  // shown by the server as the sender
  std::string desktop_entry;     // the desktop file's name without ".desktop"
};

// Notify's parameters, (susssasa{sv}i). `escape_body` is for servers that read the body as
// markup: the text then shows exactly as written.
Variant notify_parameters(const NotifierSettings& settings, const Notification& notification,
                          bool escape_body);
// True when GetCapabilities' answer lists "body-markup".
bool reads_body_markup(const std::vector<std::string>& capabilities);

// Desktop notifications through org.freedesktop.Notifications. Nothing blocks: `done` runs on
// the main thread once the server has answered, with its error text when it refused or when
// there is no server or no bus.
class DbusNotifier final : public Notifier {
 public:
  DbusNotifier(std::shared_ptr<SessionBus> bus, NotifierSettings settings);
  void show(const Notification& notification, std::function<void(Result<void>)> done) override;

 private:
  std::shared_ptr<SessionBus> bus_;
  NotifierSettings settings_;
};

}  // namespace toolkit::dbus
