/*
 * Connects to the session bus asynchronously and holds callbacks until the outcome is known. Both
 * factories end in finish, which records the connection or the failure and runs the waiting
 * callbacks in order; later ones run inside when_ready itself.
 */
#include "session_bus.h"

namespace toolkit::dbus {

std::shared_ptr<SessionBus> SessionBus::connect() {
  std::shared_ptr<SessionBus> bus(new SessionBus());
  bus->cancellable_ = glib::ObjectRef<GCancellable>::take(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, bus->cancellable_.get(), on_connected,
            glib::WeakBox<SessionBus>::make(bus));
  return bus;
}

std::shared_ptr<SessionBus> SessionBus::with_connection(GDBusConnection* connection,
                                                        std::string failure) {
  std::shared_ptr<SessionBus> bus(new SessionBus());
  // finish calls shared_from_this, so a shared_ptr must already own the bus here.
  bus->finish(connection, std::move(failure));
  return bus;
}

SessionBus::~SessionBus() {
  if (cancellable_)
    g_cancellable_cancel(cancellable_.get());
}

void SessionBus::on_connected(GObject*, GAsyncResult* result, gpointer data) {
  glib::ErrorHolder error;
  auto connection = glib::ObjectRef<GDBusConnection>::take(g_bus_get_finish(result, error.out()));
  auto bus = glib::WeakBox<SessionBus>::lock(data);
  // The box is freed on both paths, even when the bus died before the answer came.
  glib::WeakBox<SessionBus>::destroy(data);
  if (!bus)
    return;
  bus->finish(connection.get(), connection ? std::string() : "no session bus: " + error.message());
}

void SessionBus::finish(GDBusConnection* connection, std::string failure) {
  connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);
  failure_ = connection ? std::string() : std::move(failure);
  settled_ = true;
  // A callback may queue more work; take the list first so that it runs at once instead.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  // A callback may drop the last outside reference to the bus while the loop still reads
  // connection_.
  auto keep_alive = shared_from_this();
  for (auto& ready : waiting)
    ready(connection_.get());
}

void SessionBus::when_ready(ReadyCallback ready) {
  if (settled_) {
    ready(connection_.get());
  } else {
    waiting_.push_back(std::move(ready));
  }
}

}  // namespace toolkit::dbus
