#include "notifications.h"

#include <algorithm>

// Showing one notification, all asynchronous and on the main thread:
//  1. Wait for the session bus; without one, `done` gets the reason.
//  2. Ask the server for its capabilities (GetCapabilities). A server that reads the body as
//     markup gets it escaped, so that "<", "&" and the like show as typed and a page cannot
//     slip links or remote images into the notification. When there is no server, or it does
//     not answer in time, that error goes to `done` at once; any other failure (a server
//     without the method) sends the body as it is.
//  3. Call Notify and hand its answer to `done`: success with the notification's id, or the
//     server's error text (no server on the bus, refusal).
//  4. A notification with a handler is remembered by its id until the server reports it closed
//     (NotificationClosed); the server's ActionInvoked signal for that id runs the handler.
//  5. A tagged notification is remembered by its tag the same way; `withdraw` then closes it
//     (CloseNotification), or marks it to be closed as soon as Notify answers.
// Each notification asks again in step 2, since the server may change between two of them.

namespace toolkit::dbus {

namespace {

constexpr const char* kShowError = "cannot show the notification: ";

struct PendingNotification {
  std::shared_ptr<SessionBus> bus;
  NotifierSettings settings;
  Notification notification;
  std::function<void(const std::string&)> handler;
  std::shared_ptr<NotificationRoutes> routes;
  std::function<void(Result<void>)> done;
};

void on_action_invoked(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
  auto* routes = static_cast<NotificationRoutes*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto found = routes->handlers.find(id);
  if (found == routes->handlers.end())
    return;
  // A copy: the handler may show another notification, which changes the table.
  auto handler = found->second;
  handler(action);
}

void on_activation_token(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer data) {
  auto* routes = static_cast<NotificationRoutes*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const char* token = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &token);
  if (routes->handlers.contains(id) && *token && routes->on_activation_token)
    routes->on_activation_token(token);
}

void on_notification_closed(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data) {
  auto* routes = static_cast<NotificationRoutes*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
    return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  routes->handlers.erase(id);
  std::erase_if(routes->tagged, [id](const auto& entry) { return entry.second == id; });
}

void close_notification(GDBusConnection* connection, guint32 id) {
  g_dbus_connection_call(connection, kNotificationsName, kNotificationsPath,
                         kNotificationsInterface, "CloseNotification", g_variant_new("(u)", id),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// The signals are heard from the first notification with a handler on, on that connection.
void listen_for_actions(NotificationRoutes& routes, GDBusConnection* connection) {
  if (routes.action_subscription)
    return;
  routes.action_subscription = signal_subscription(
      connection, g_dbus_connection_signal_subscribe(
                      connection, kNotificationsName, kNotificationsInterface, "ActionInvoked",
                      kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked,
                      &routes, nullptr));
  routes.token_subscription = signal_subscription(
      connection, g_dbus_connection_signal_subscribe(
                      connection, kNotificationsName, kNotificationsInterface, "ActivationToken",
                      kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activation_token,
                      &routes, nullptr));
  routes.closed_subscription = signal_subscription(
      connection, g_dbus_connection_signal_subscribe(
                      connection, kNotificationsName, kNotificationsInterface, "NotificationClosed",
                      kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed,
                      &routes, nullptr));
}

void finish(PendingNotification& pending, Result<void> result) {
  if (auto& tag = pending.notification.tag; !tag.empty()) {
    pending.routes->awaiting.erase(tag);
    pending.routes->withdrawn_early.erase(tag);
  }
  if (pending.done)
    pending.done(std::move(result));
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  glib::ErrorHolder error;
  glib::Variant reply = glib::Variant::take(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply)
    return finish(*pending, fail(kShowError + error.message()));
  if (pending->handler && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) {
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    listen_for_actions(*pending->routes, G_DBUS_CONNECTION(source));
    pending->routes->handlers[id] = pending->handler;
  }
  if (auto& tag = pending->notification.tag;
      !tag.empty() && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) {
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    listen_for_actions(*pending->routes, G_DBUS_CONNECTION(source));
    if (pending->routes->withdrawn_early.contains(tag)) {
      close_notification(G_DBUS_CONNECTION(source), id);
    } else {
      pending->routes->tagged[tag] = id;
    }
  }
  finish(*pending, {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  glib::ErrorHolder error;
  glib::Variant reply = glib::Variant::take(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  std::vector<std::string> capabilities;
  if (reply && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    glib::VariantIterPtr owned_iter(iter);
    const char* capability = nullptr;
    while (g_variant_iter_next(iter, "&s", &capability))
      capabilities.emplace_back(capability);
  }
  glib::Variant parameters =
      notify_parameters(pending->settings, pending->notification, reads_body_markup(capabilities),
                        static_cast<bool>(pending->handler));
  if (!reply && (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                 error.remote_name() == "org.freedesktop.DBus.Error.ServiceUnknown")) {
    // No server, or one that does not answer: Notify would only fail the same way, later.
    std::unique_ptr<PendingNotification> owned(pending);
    return finish(*owned, fail(kShowError + error.message()));
  }
  g_dbus_connection_call(G_DBUS_CONNECTION(source), kNotificationsName, kNotificationsPath,
                         kNotificationsInterface, "Notify", parameters.get(), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, pending);
}

}  // namespace

glib::Variant notify_parameters(const NotifierSettings& settings, const Notification& notification,
                                bool escape_body, bool clickable) {
  glib::VariantBuilder hints(G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(hints.get(), "{sv}", "desktop-entry",
                        g_variant_new_string(settings.desktop_entry.c_str()));
  std::string title = bus_string(notification.title);
  std::string body = bus_string(notification.body);
  if (escape_body) {
    glib::CharPtr escaped(g_markup_escape_text(body.data(), static_cast<gssize>(body.size())));
    body = escaped.get();
  }
  // Actions come in pairs: an id, then the label shown on its button.
  glib::VariantBuilder actions(G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(actions.get(), "s", kDefaultNotificationAction);
    g_variant_builder_add(actions.get(), "s", "");
  }
  for (auto& action : notification.actions) {
    g_variant_builder_add(actions.get(), "s", bus_string(action.id).c_str());
    g_variant_builder_add(actions.get(), "s", bus_string(action.label).c_str());
  }
  return glib::Variant::wrap(g_variant_new("(susssasa{sv}i)", settings.application_name.c_str(), 0u,
                                           settings.icon_name.c_str(), title.c_str(), body.c_str(),
                                           actions.get(), hints.get(), -1));
}

bool reads_body_markup(const std::vector<std::string>& capabilities) {
  return std::ranges::find(capabilities, "body-markup") != capabilities.end();
}

DbusNotifier::DbusNotifier(std::shared_ptr<SessionBus> bus, NotifierSettings settings)
    : bus_(std::move(bus)), settings_(std::move(settings)) {}

void DbusNotifier::show(const Notification& notification, std::function<void(Result<void>)> done) {
  thread_.check("DbusNotifier::show");
  if (!notification.tag.empty())
    routes_->awaiting.insert(notification.tag);
  auto pending = std::make_unique<PendingNotification>(PendingNotification{
      bus_, settings_, notification, action_handler(notification), routes_, std::move(done)});
  bus_->when_ready([pending = std::shared_ptr<PendingNotification>(std::move(pending))](
                       GDBusConnection* connection) {
    if (!connection)
      return finish(*pending, fail(kShowError + pending->bus->failure()));
    g_dbus_connection_call(connection, kNotificationsName, kNotificationsPath,
                           kNotificationsInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_capabilities, new PendingNotification(std::move(*pending)));
  });
}

void DbusNotifier::withdraw(const std::string& tag) {
  thread_.check("DbusNotifier::withdraw");
  if (routes_->awaiting.contains(tag)) {
    routes_->withdrawn_early.insert(tag);
    return;
  }
  auto found = routes_->tagged.find(tag);
  if (found == routes_->tagged.end())
    return;
  guint32 id = found->second;
  routes_->tagged.erase(found);
  bus_->when_ready([id](GDBusConnection* connection) {
    if (connection)
      close_notification(connection, id);
  });
}

}  // namespace toolkit::dbus
