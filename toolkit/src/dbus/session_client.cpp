#include "session_client.h"

#include <string_view>

// The conversation with the session manager, all on the main thread:
//  1. RegisterClient(app_id, startup_id) answers the path of the program's client object.
//     No manager on the bus (or a refusal) ends the conversation there.
//  2. The manager's signals on that object are heard: QueryEndSession asks whether the
//     session may end, EndSession says that it ends, Stop that the program must go,
//     CancelEndSession that the session goes on after all.
//  3. QueryEndSession and EndSession are answered with EndSessionResponse(true, ""): the
//     program never holds the session back. After EndSession, and on Stop, the program ends by
//     its ordinary exit path, without asking the page (the user has already chosen to leave).

namespace toolkit::dbus {

namespace {

struct Registration {
  std::weak_ptr<SessionClient> client;
};

}  // namespace

std::shared_ptr<SessionClient> SessionClient::start(std::shared_ptr<SessionBus> bus,
                                                    std::string app_id, std::string startup_id,
                                                    std::function<void()> on_end) {
  std::shared_ptr<SessionClient> client(new SessionClient(std::move(on_end)));
  client->bus_ = std::move(bus);
  std::weak_ptr<SessionClient> weak = client;
  client->bus_->when_ready([weak, app_id = std::move(app_id),
                            startup_id = std::move(startup_id)](GDBusConnection* connection) {
    if (auto self = weak.lock(); self && connection)
      self->register_client(connection, app_id, startup_id);
  });
  return client;
}

void SessionClient::register_client(GDBusConnection* connection, const std::string& app_id,
                                    const std::string& startup_id) {
  connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);
  g_dbus_connection_call(
      connection, kSessionManagerName, kSessionManagerPath, kSessionManagerInterface,
      "RegisterClient",
      g_variant_new("(ss)", bus_string(app_id).c_str(), bus_string(startup_id).c_str()),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered,
      new Registration{weak_from_this()});
}

void SessionClient::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
  glib::ErrorHolder error;
  glib::Variant reply = glib::Variant::take(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  auto self = registration->client.lock();
  if (!self || !reply)
    return;  // most desktops have no such manager; the program runs on as it is
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  self->listen(path);
}

void SessionClient::listen(std::string client_path) {
  client_path_ = std::move(client_path);
  signals_ = signal_subscription(
      connection_.get(), g_dbus_connection_signal_subscribe(
                             connection_.get(), kSessionManagerName, kClientPrivateInterface,
                             nullptr, client_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                             on_client_signal, glib::WeakBox<SessionClient>::make(weak_from_this()),
                             glib::WeakBox<SessionClient>::destroy));
}

void SessionClient::on_client_signal(GDBusConnection*, const char*, const char*, const char*,
                                     const char* signal, GVariant*, gpointer data) {
  auto self = glib::WeakBox<SessionClient>::lock(data);
  if (!self)
    return;
  std::string_view name = signal;
  if (name == "QueryEndSession") {
    self->agree(false);
  } else if (name == "EndSession") {
    self->agree(true);
    self->end();
  } else if (name == "Stop") {
    self->end();
  }
}

void SessionClient::agree(bool before_ending) {
  g_dbus_connection_call(connection_.get(), kSessionManagerName, client_path_.c_str(),
                         kClientPrivateInterface, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, nullptr, nullptr, nullptr);
  // The process is about to end: the answer must be on the bus before it does.
  if (before_ending)
    (void)g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void SessionClient::end() {
  if (ended_)
    return;
  ended_ = true;
  if (on_end_)
    on_end_();
}

}  // namespace toolkit::dbus
