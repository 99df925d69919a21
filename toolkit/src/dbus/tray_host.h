#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "dbus_handles.h"
#include "session_bus.h"
#include "toolkit/thread_check.h"
#include "toolkit/tray.h"

namespace toolkit::dbus {

// Follows whether the desktop shows status icons: a StatusNotifierWatcher owns its name on the
// session bus and says that a host is registered with it. A stock desktop without a tray has
// no watcher, or a watcher without a host.
class TrayHostWatch final : public std::enable_shared_from_this<TrayHostWatch> {
 public:
  // Starts watching once the bus is there; `on_change` runs on the main thread each time the
  // answer changes, the first answer included. Without a bus the answer is Absent.
  static std::shared_ptr<TrayHostWatch> start(std::shared_ptr<SessionBus> bus,
                                              std::function<void()> on_change);
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // Main thread only, where the answer changes.
  TrayHost state() const {
    thread_.check("TrayHostWatch::state");
    return state_;
  }

 private:
  explicit TrayHostWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {}
  void watch(GDBusConnection* connection);
  void read_host_property();
  void set(TrayHost state);

  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer data);
  static void on_host_signal(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* signal, GVariant* parameters,
                             gpointer data);
  static void on_host_property(GObject* source, GAsyncResult* result, gpointer data);

  ThreadChecker thread_;
  std::function<void()> on_change_;
  std::shared_ptr<SessionBus> bus_;
  glib::ObjectRef<GDBusConnection> connection_;
  BusNameId watcher_watch_;
  ConnectionRegistration host_signals_;
  // Only the answer to the latest question counts: a watcher may go and come back meanwhile.
  unsigned question_ = 0;
  bool watcher_present_ = false;
  TrayHost state_ = TrayHost::Unknown;
};

}  // namespace toolkit::dbus
