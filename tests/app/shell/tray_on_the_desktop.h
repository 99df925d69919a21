#pragma once

#include <gio/gio.h>

#include <future>
#include <thread>

namespace zelvar {

// A desktop that shows status icons: a StatusNotifierWatcher with a registered host on the
// session bus, served on a thread of its own for as long as this lives. With it, closing the
// program's window hides it into the tray (without one the window is minimised instead).
class TrayOnTheDesktop {
 public:
  TrayOnTheDesktop() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    owned_ = ready.get();
  }
  ~TrayOnTheDesktop() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TrayOnTheDesktop(const TrayOnTheDesktop&) = delete;
  TrayOnTheDesktop& operator=(const TrayOnTheDesktop&) = delete;

  // Whether the watcher's name was granted; a test without it would test the wrong thing.
  bool owned() const { return owned_; }

 private:
  static constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)XML";

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GError**, gpointer) {
    return g_variant_new_boolean(TRUE);
  }

  void serve(std::promise<bool>& started) {
    g_main_context_push_thread_default(context_);
    // Made on this thread, the connection hands its calls to this thread's context.
    // A connection of its own, as a separate desktop process would have.
    GDBusConnection* own = nullptr;
    bool owned = false;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      own = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (own && node) {
      static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
      g_dbus_connection_register_object(own, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                        nullptr, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          own, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    started.set_value(owned);
    g_main_loop_run(loop_);
    if (own) {
      g_dbus_connection_close_sync(own, nullptr, nullptr);
      g_object_unref(own);
    }
    if (node)
      g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::thread thread_;
  bool owned_ = false;
};

}  // namespace zelvar
