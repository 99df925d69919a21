#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbus_handles.h"

namespace toolkit::dbus {

// The process's connection to the session bus, made without blocking the main thread. Users
// queue work with `when_ready`; it runs on the main thread once the connection is there, or
// with no connection when there is no session bus (a desktop without one still runs).
class SessionBus : public std::enable_shared_from_this<SessionBus> {
 public:
  using ReadyCallback = std::function<void(GDBusConnection* connection)>;

  // Starts connecting; must be called on the thread that runs the default main context.
  static std::shared_ptr<SessionBus> connect();
  // A bus that is already connected (or known to be absent when `connection` is null).
  static std::shared_ptr<SessionBus> with_connection(GDBusConnection* connection,
                                                     std::string failure = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Runs `ready` at once when the outcome is known, otherwise when it becomes known.
  void when_ready(ReadyCallback ready);
  // The connection, or null while connecting or when there is no bus.
  GDBusConnection* connection() const { return connection_.get(); }
  // Why there is no connection, once connecting has failed.
  const std::string& failure() const { return failure_; }

 private:
  SessionBus() = default;
  static void on_connected(GObject* source, GAsyncResult* result, gpointer data);
  void finish(GDBusConnection* connection, std::string failure);

  glib::ObjectRef<GCancellable> cancellable_;
  glib::ObjectRef<GDBusConnection> connection_;
  std::string failure_;
  bool settled_ = false;
  std::vector<ReadyCallback> waiting_;
};

}  // namespace toolkit::dbus
