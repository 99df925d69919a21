#pragma once

// Owning wrappers for what a D-Bus connection hands out: exported objects, watched and owned
// names and signal subscriptions, each given back exactly once.

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <utility>

#include "glib_handles.h"
#include "toolkit/text.h"
#include "toolkit/utf8.h"

namespace toolkit::dbus {

// Something registered on a connection under an id, given back exactly once when this goes:
// an exported object (see exported_object) or a signal subscription (see signal_subscription).
class ConnectionRegistration {
 public:
  using Release = void (*)(GDBusConnection*, guint);
  ConnectionRegistration() = default;
  ConnectionRegistration(GDBusConnection* connection, guint id, Release release)
      : connection_(glib::ObjectRef<GDBusConnection>::wrap(connection)),
        id_(id),
        release_(release) {}
  ~ConnectionRegistration() { reset(); }
  ConnectionRegistration(ConnectionRegistration&& other) noexcept
      : connection_(std::move(other.connection_)),
        id_(std::exchange(other.id_, 0)),
        release_(other.release_) {}
  ConnectionRegistration& operator=(ConnectionRegistration&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::move(other.connection_);
      id_ = std::exchange(other.id_, 0);
      release_ = other.release_;
    }
    return *this;
  }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0)
      release_(connection_.get(), std::exchange(id_, 0));
    connection_.reset();
  }

 private:
  glib::ObjectRef<GDBusConnection> connection_;
  guint id_ = 0;
  Release release_ = nullptr;
};

// The id g_dbus_connection_register_object gave; the object is unexported when this goes.
inline ConnectionRegistration exported_object(GDBusConnection* connection, guint id) {
  return ConnectionRegistration(connection, id, [](GDBusConnection* owner, guint object) {
    // False only for an id that is not registered, which this owner never holds.
    (void)g_dbus_connection_unregister_object(owner, object);
  });
}

// The id g_dbus_connection_signal_subscribe gave; unsubscribed when this goes.
inline ConnectionRegistration signal_subscription(GDBusConnection* connection, guint id) {
  return ConnectionRegistration(connection, id, g_dbus_connection_signal_unsubscribe);
}

// A watch on a bus name's owner or a request to own a name: the id that
// g_bus_watch_name_on_connection or g_bus_own_name_on_connection returned, given back with
// g_bus_unwatch_name or g_bus_unown_name (releasing an owned name) when this goes.
class BusNameId {
 public:
  using Release = void (*)(guint);
  BusNameId() = default;
  BusNameId(guint id, Release release) : id_(id), release_(release) {}
  ~BusNameId() { reset(); }
  BusNameId(BusNameId&& other) noexcept
      : id_(std::exchange(other.id_, 0)), release_(other.release_) {}
  BusNameId& operator=(BusNameId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
      release_ = other.release_;
    }
    return *this;
  }
  void reset() {
    if (id_ != 0)
      release_(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
  Release release_ = nullptr;
};

inline BusNameId name_watch(guint id) {
  return BusNameId(id, g_bus_unwatch_name);
}
inline BusNameId owned_name(guint id) {
  return BusNameId(id, g_bus_unown_name);
}

// `text` as a D-Bus string, which must be valid UTF-8 without NUL bytes (a GVariant refuses
// anything else): each ill-formed sequence and each NUL becomes U+FFFD.
inline std::string bus_string(std::string_view text) {
  std::string valid = utf8::make_valid(text);
  replace_all(valid, std::string_view("\0", 1), "\uFFFD");
  return valid;
}

}  // namespace toolkit::dbus
