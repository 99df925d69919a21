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

// An object exported on a connection; unexported when this goes.
class ExportedObject {
 public:
  ExportedObject() = default;
  ExportedObject(GDBusConnection* connection, guint id)
      : connection_(glib::ObjectRef<GDBusConnection>::wrap(connection)), id_(id) {}
  ~ExportedObject() { reset(); }
  ExportedObject(ExportedObject&& other) noexcept
      : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}
  ExportedObject& operator=(ExportedObject&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::move(other.connection_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0)
      g_dbus_connection_unregister_object(connection_.get(), std::exchange(id_, 0));
    connection_.reset();
  }

 private:
  glib::ObjectRef<GDBusConnection> connection_;
  guint id_ = 0;
};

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

// A signal subscription on a connection; unsubscribed when this goes.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  SignalSubscription(GDBusConnection* connection, guint id)
      : connection_(glib::ObjectRef<GDBusConnection>::wrap(connection)), id_(id) {}
  ~SignalSubscription() { reset(); }
  SignalSubscription(SignalSubscription&& other) noexcept
      : connection_(std::move(other.connection_)), id_(std::exchange(other.id_, 0)) {}
  SignalSubscription& operator=(SignalSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::move(other.connection_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_.get(), std::exchange(id_, 0));
    connection_.reset();
  }

 private:
  glib::ObjectRef<GDBusConnection> connection_;
  guint id_ = 0;
};

// `text` as a D-Bus string, which must be valid UTF-8 without NUL bytes (a GVariant refuses
// anything else): each ill-formed sequence and each NUL becomes U+FFFD.
inline std::string bus_string(std::string_view text) {
  std::string valid = utf8::make_valid(text);
  replace_all(valid, std::string_view("\0", 1), "\uFFFD");
  return valid;
}

}  // namespace toolkit::dbus
