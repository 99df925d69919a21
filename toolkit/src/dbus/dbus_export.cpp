/*
 * Connects objects to GDBus: create registers an interface at a path, and the two static callbacks
 * pass method calls and property reads on to the object. The registration's user data holds the
 * object weakly, so exporting does not keep it alive, and each callback must lock it first.
 * Signals go the other way, from the object through emit to the connection.
 */
#include "dbus_export.h"

#include <utility>

namespace toolkit::dbus {

namespace {

// The user data of one registration: the object, weakly, and its name for the refusal.
struct ExportTarget {
  std::weak_ptr<InterfaceImplementation> implementation;
  std::string what;

  static void destroy(gpointer data) { delete static_cast<ExportTarget*>(data); }
};

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* target = static_cast<ExportTarget*>(data);
  // The locked pointer keeps the object alive until its call member returns.
  auto implementation = target->implementation.lock();
  if (!implementation) {
    // The invocation has to be answered even now, or the caller would wait for its timeout.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "%s is gone", target->what.c_str());
    return;
  }
  implementation->call(method, parameters, invocation);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError** error, gpointer data) {
  auto implementation = static_cast<ExportTarget*>(data)->implementation.lock();
  glib::Variant value = implementation ? implementation->property(property) : glib::Variant();
  // An object that is gone and an unknown property both end here. GDBus expects the error to be
  // set whenever null is returned.
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
  return value.release();
}

}  // namespace

GDBusInterfaceInfo* parse_interface(const char* xml, const char* name) {
  // The node is never freed: the interface description points into it.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, name) : nullptr;
}

void return_unknown_method(GDBusMethodInvocation* invocation, std::string_view method) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %.*s", static_cast<int>(method.size()),
                                        method.data());
}

Result<ExportedInterface> ExportedInterface::create(
    GDBusConnection* connection, const std::string& path, GDBusInterfaceInfo* info,
    std::weak_ptr<InterfaceImplementation> implementation, const std::string& what) {
  if (!info)
    return fail("cannot export " + what + ": its interface has no description");
  // The setter slot is null: properties can only be read.
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  glib::ErrorHolder error;
  // GDBus holds the new ExportTarget as user data and deletes it through destroy when the object
  // is unregistered.
  guint id = g_dbus_connection_register_object(
      connection, path.c_str(), info, &vtable,
      new ExportTarget{.implementation = std::move(implementation), .what = what},
      ExportTarget::destroy, error.out());
  // GDBus ids start above zero; zero means the registration failed and `error` says why.
  if (id == 0)
    return fail("cannot export " + what + " at " + path + ": " + error.message());
  ExportedInterface exported;
  exported.connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);
  exported.path_ = path;
  exported.interface_ = info->name;
  // From here on the id belongs to registration_, which unregisters the object when it is reset or
  // destroyed.
  exported.registration_ = exported_object(connection, id);
  return exported;
}

void emit_signal(GDBusConnection* connection, const std::string& path, const char* interface,
                 const char* signal, GVariant* parameters) {
  // Takes over the floating reference, so the parameters are released after the attempt whether or
  // not the signal could be sent.
  glib::Variant owned = glib::Variant::wrap(parameters);
  (void)g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), interface, signal,
                                      owned.get(), nullptr);
}

void ExportedInterface::emit(const char* signal, GVariant* parameters) const {
  if (!registration_) {
    // The caller has handed over a floating value, so it must be taken and released even though
    // nothing is sent.
    glib::Variant dropped = glib::Variant::wrap(parameters);
    return;
  }
  emit_signal(connection_.get(), path_, interface_.c_str(), signal, parameters);
}

}  // namespace toolkit::dbus
