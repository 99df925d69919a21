#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "dbus_handles.h"
#include "session_bus.h"

namespace toolkit::dbus {

inline constexpr const char* kSessionManagerName = "org.gnome.SessionManager";
inline constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
inline constexpr const char* kSessionManagerInterface = "org.gnome.SessionManager";
inline constexpr const char* kClientPrivateInterface = "org.gnome.SessionManager.ClientPrivate";

// The program as a client of the desktop's session manager. It registers once the bus is
// there (a desktop without a session manager is normal: nothing happens then), agrees to every
// end of session it is asked about, and when the session ends, or the manager tells it to
// stop, runs `on_end` on the main thread: the program ends by its ordinary exit path.
class SessionClient final : public std::enable_shared_from_this<SessionClient> {
 public:
  // `app_id` is the desktop entry's name; `startup_id` the one the session manager gave the
  // autostarted process (DESKTOP_AUTOSTART_ID), or empty.
  static std::shared_ptr<SessionClient> start(std::shared_ptr<SessionBus> bus, std::string app_id,
                                              std::string startup_id, std::function<void()> on_end);
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;

  // The object the manager gave the program, empty until registered.
  const std::string& client_path() const { return client_path_; }

 private:
  explicit SessionClient(std::function<void()> on_end) : on_end_(std::move(on_end)) {}
  void register_client(GDBusConnection* connection, const std::string& app_id,
                       const std::string& startup_id);
  void listen(std::string client_path);
  void agree(bool before_ending);
  void end();

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  static void on_client_signal(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* signal, GVariant* parameters,
                               gpointer data);

  std::function<void()> on_end_;
  std::shared_ptr<SessionBus> bus_;
  glib::ObjectRef<GDBusConnection> connection_;
  std::string client_path_;
  ConnectionRegistration signals_;
  bool ended_ = false;
};

}  // namespace toolkit::dbus
