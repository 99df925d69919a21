/*
 * Publishes a count badge for docks over the session bus. An entry waits for the bus, then start
 * keeps the connection, exports the object that answers Query, and sends a count that was set in
 * the meantime. From then on set_count stores the value and signals it straight away. The signal
 * and the Query answer are both built from count_ by the same helpers, so they agree.
 */
#include "launcher_entry.h"

namespace toolkit::dbus {

namespace {

// The argument types must stay in step with the (sa{sv}) tuples that send_update and call build.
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
  static GDBusInterfaceInfo* info = parse_interface(kLauncherIntrospection, kLauncherInterface);
  return info;
}

}  // namespace

std::string launcher_uri(const std::string& desktop_id) {
  return "application://" + desktop_id;
}

// The underscore is escaped too, so different ids never share a path: "a-b" ends in "a_2db" ('-'
// is 0x2D), while "a_2db" ends in "a_5f2db".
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
  // An object path may not end in a slash; a lone "_" cannot clash with an escape, which has two
  // digits after it.
  if (desktop_id.empty())
    path += "_";
  return path;
}

// No count gives 0 with count-visible false; a count of 0 is still visible.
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
  // Weak, because the entry owns the bus and a waiting callback that owned the entry would close a
  // cycle. On a settled bus the callback runs inside this call, so bus_ is set before it.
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
  auto exported =
      ExportedInterface::create(connection, launcher_path(desktop_id_), launcher_interface_info(),
                                weak_from_this(), "the launcher entry");
  // Without the Query method docks still hear every Update signal.
  if (exported)
    exported_ = std::move(*exported);
  if (changed_)
    send_update();
}

Result<void> LauncherEntry::set_count(std::optional<std::int64_t> count) {
  thread_.check("LauncherEntry::set_count");
  // The failure text is empty while connecting, so a count given then is accepted and held for
  // start.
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
  // Sent from the entry's path even when the entry could not be exported there.
  emit_signal(connection_.get(), launcher_path(desktop_id_), kLauncherInterface, "Update",
              g_variant_new("(s@a{sv})", launcher_uri(desktop_id_).c_str(), properties.get()));
}

// Before the first set_count this answers with 0 and no visible badge.
void LauncherEntry::call(std::string_view method, GVariant*, GDBusMethodInvocation* invocation) {
  if (method != "Query")
    return return_unknown_method(invocation, method);
  auto properties = launcher_properties(count_);
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(s@a{sv})", launcher_uri(desktop_id_).c_str(), properties.get()));
}

}  // namespace toolkit::dbus
