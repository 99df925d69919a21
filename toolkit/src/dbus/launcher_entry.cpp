#include "launcher_entry.h"

namespace toolkit::dbus {

namespace {

constexpr const char* kLauncherIntrospection = R"XML(
<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>
)XML";

constexpr const char* kLauncherPathPrefix = "/com/canonical/unity/launcherentry/";

// Parsed once; the description lives as long as the process.
GDBusInterfaceInfo* launcher_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kLauncherIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kLauncherInterface) : nullptr;
}

}  // namespace

std::string launcher_uri(const std::string& desktop_id) {
  return "application://" + desktop_id;
}

std::string launcher_path(const std::string& desktop_id) {
  // Object path elements take only [A-Za-z0-9_]; anything else is written as _XX in hex.
  std::string path = kLauncherPathPrefix;
  constexpr const char* kHex = "0123456789abcdef";
  for (unsigned char c : desktop_id) {
    if (g_ascii_isalnum(c)) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      path += kHex[c >> 4];
      path += kHex[c & 0xF];
    }
  }
  if (desktop_id.empty())
    path += "_";
  return path;
}

glib::Variant launcher_properties(std::optional<std::int64_t> count) {
  glib::VariantBuilder builder(G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(builder.get(), "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(builder.get(), "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  return glib::Variant::wrap(builder.end());
}

std::shared_ptr<LauncherEntry> LauncherEntry::create(std::shared_ptr<SessionBus> bus,
                                                     std::string desktop_id) {
  std::shared_ptr<LauncherEntry> entry(new LauncherEntry(std::move(desktop_id)));
  entry->bus_ = std::move(bus);
  std::weak_ptr<LauncherEntry> weak = entry;
  entry->bus_->when_ready([weak](GDBusConnection* connection) {
    if (auto self = weak.lock())
      self->start(connection);
  });
  return entry;
}

void LauncherEntry::start(GDBusConnection* connection) {
  if (!connection)
    return;
  connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  glib::ErrorHolder error;
  guint id = g_dbus_connection_register_object(connection, launcher_path(desktop_id_).c_str(),
                                               launcher_interface_info(), &vtable,
                                               glib::WeakBox<LauncherEntry>::make(weak_from_this()),
                                               glib::WeakBox<LauncherEntry>::destroy, error.out());
  // Without the Query method docks still hear every Update signal.
  if (id != 0)
    exported_ = ExportedObject(connection, id);
  if (changed_)
    send_update();
}

Result<void> LauncherEntry::set_count(std::optional<std::int64_t> count) {
  if (!bus_->failure().empty())
    return fail("cannot set the launcher badge: " + bus_->failure());
  count_ = count;
  changed_ = true;
  send_update();
  return {};
}

void LauncherEntry::send_update() {
  if (!connection_)
    return;  // sent once the connection is there
  auto properties = launcher_properties(count_);
  // A lost signal leaves the dock showing the previous count until the next change.
  (void)g_dbus_connection_emit_signal(
      connection_.get(), nullptr, launcher_path(desktop_id_).c_str(), kLauncherInterface, "Update",
      g_variant_new("(s@a{sv})", launcher_uri(desktop_id_).c_str(), properties.get()), nullptr);
}

void LauncherEntry::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                   const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                   gpointer data) {
  auto self = glib::WeakBox<LauncherEntry>::lock(data);
  if (!self || std::string_view(method) != "Query") {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  auto properties = launcher_properties(self->count_);
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(s@a{sv})", launcher_uri(self->desktop_id_).c_str(), properties.get()));
}

}  // namespace toolkit::dbus
