/*
 * Turns the comings and goings of the status notifier watcher and its hosts into one state,
 * Present or Absent, and calls back when it changes. Once the bus is ready, a signal subscription
 * and a name watch are set up. A watcher appearing, or a host signal while one is present, leads
 * to an asynchronous property read, whose answer sets the state. A vanished watcher or a missing
 * bus sets Absent directly. The callbacks hold the object weakly, so a pending one does not keep
 * it alive.
 */
#include "tray_host.h"

#include <string_view>

#include "status_notifier_item.h"

namespace toolkit::dbus {

namespace {

// The latest question asked of the watcher, carried to its answer.
struct HostQuestion {
  std::weak_ptr<TrayHostWatch> watch;
  unsigned number = 0;
};

}  // namespace

std::shared_ptr<TrayHostWatch> TrayHostWatch::start(std::shared_ptr<SessionBus> bus,
                                                    std::function<void()> on_change) {
  std::shared_ptr<TrayHostWatch> watch(new TrayHostWatch(std::move(on_change)));
  watch->bus_ = std::move(bus);
  std::weak_ptr<TrayHostWatch> weak = watch;
  watch->bus_->when_ready([weak](GDBusConnection* connection) {
    if (auto self = weak.lock())
      self->watch(connection);
  });
  return watch;
}

void TrayHostWatch::watch(GDBusConnection* connection) {
  if (!connection) {
    set(TrayHost::Absent);  // no session bus, so no tray either
    return;
  }
  connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);
  // Both signals only say that a host came or went: whether any host is left is asked again.
  host_signals_ = signal_subscription(
      connection, g_dbus_connection_signal_subscribe(
                      connection, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
                      G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal,
                      glib::WeakBox<TrayHostWatch>::make(weak_from_this()),
                      glib::WeakBox<TrayHostWatch>::destroy));
  watcher_watch_ = name_watch(g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
      on_watcher_vanished, glib::WeakBox<TrayHostWatch>::make(weak_from_this()),
      glib::WeakBox<TrayHostWatch>::destroy));
}

void TrayHostWatch::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  if (auto self = glib::WeakBox<TrayHostWatch>::lock(data)) {
    self->watcher_present_ = true;
    self->read_host_property();
  }
}

void TrayHostWatch::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  if (auto self = glib::WeakBox<TrayHostWatch>::lock(data)) {
    self->watcher_present_ = false;
    ++self->question_;  // an answer still on its way no longer counts
    self->set(TrayHost::Absent);
  }
}

void TrayHostWatch::on_host_signal(GDBusConnection*, const char*, const char*, const char*,
                                   const char* signal, GVariant*, gpointer data) {
  std::string_view name = signal;
  if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered")
    return;
  // Signals heard before the watcher is marked present can be dropped, because its appearance
  // triggers a read of its own.
  if (auto self = glib::WeakBox<TrayHostWatch>::lock(data); self && self->watcher_present_)
    self->read_host_property();
}

void TrayHostWatch::read_host_property() {
  // The number ties an answer to its question. If question 1 is still out when the watcher
  // vanishes, question_ becomes 2 and the next watcher is asked with 3, so a late answer to 1 is
  // ignored.
  auto* question = new HostQuestion{weak_from_this(), ++question_};
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         on_host_property, question);
}

void TrayHostWatch::on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from here on, so the early return frees the question too. The call is finished even when
  // the watch is gone, which releases the reply or the error.
  std::unique_ptr<HostQuestion> question(static_cast<HostQuestion*>(data));
  glib::ErrorHolder error;
  glib::Variant reply = glib::Variant::take(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  auto self = question->watch.lock();
  if (!self || question->number != self->question_)
    return;
  // A watcher that cannot say counts as one without a host: the window must stay reachable.
  bool registered = false;
  if (reply) {
    glib::Variant value = glib::Variant::take(g_variant_get_child_value(reply.get(), 0));
    // Get answers "(v)": child 0 is the variant box, and the property value is inside it. The
    // call's reply type does not fix that inner type, so it is checked before being read as a
    // boolean.
    glib::Variant inner = glib::Variant::take(g_variant_get_variant(value.get()));
    registered = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(inner.get());
  }
  self->set(registered ? TrayHost::Present : TrayHost::Absent);
}

void TrayHostWatch::set(TrayHost state) {
  thread_.check("TrayHostWatch::set");
  if (state == state_)
    return;
  // Stored before the callback runs, so that a callback reading state() sees the new value.
  state_ = state;
  if (on_change_)
    on_change_();
}

}  // namespace toolkit::dbus
