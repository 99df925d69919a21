#pragma once

// Owning wrappers for the GLib and GIO handles of the D-Bus and GTK code: object references,
// variants, errors, and the scoped registrations a connection hands out (exported objects,
// watched and owned names), each released exactly once.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/text.h"
#include "toolkit/utf8.h"

namespace toolkit::dbus {

// One reference to a GObject. `take` adopts a reference the caller owns (sinking a floating
// one); `wrap` adds a reference of its own.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  ~ObjectRef() { reset(); }
  ObjectRef(const ObjectRef& other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  static ObjectRef take(T* object) {
    ObjectRef owned;
    if (object && g_object_is_floating(object))
      g_object_ref_sink(object);
    owned.object_ = object;
    return owned;
  }
  static ObjectRef wrap(T* object) {
    ObjectRef owned;
    owned.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
    return owned;
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_)
      g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// One reference to a GVariant. `take` adopts the reference a GLib call handed over (a full
// one, or a floating one, which becomes ours); `wrap` sinks a floating variant or adds a
// reference to one owned elsewhere.
class Variant {
 public:
  Variant() = default;
  ~Variant() { reset(); }
  Variant(const Variant& other) : value_(other.value_ ? g_variant_ref(other.value_) : nullptr) {}
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  static Variant take(GVariant* value) {
    Variant owned;
    owned.value_ = value ? g_variant_take_ref(value) : nullptr;
    return owned;
  }
  static Variant wrap(GVariant* value) {
    Variant owned;
    owned.value_ = value ? g_variant_ref_sink(value) : nullptr;
    return owned;
  }

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  // Gives up ownership, for GLib calls that consume a floating or full reference.
  GVariant* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (value_)
      g_variant_unref(std::exchange(value_, nullptr));
  }

 private:
  GVariant* value_ = nullptr;
};

// Receives a GError from a GLib call and frees it.
class ErrorHolder {
 public:
  ErrorHolder() = default;
  ~ErrorHolder() {
    if (error_)
      g_error_free(error_);
  }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;

  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The message without the "GDBus.Error:<name>: " prefix of errors that came over the bus.
  std::string message() const {
    if (!error_)
      return "unknown error";
    std::string text = error_->message ? error_->message : "";
    if (g_dbus_error_is_remote_error(error_) && text.starts_with("GDBus.Error:")) {
      if (auto end = text.find(": "); end != std::string::npos)
        text.erase(0, end + 2);
    }
    return text;
  }
  // The D-Bus error name of a remote error, or empty.
  std::string remote_name() const {
    if (!error_)
      return {};
    char* name = g_dbus_error_get_remote_error(error_);
    std::string text = name ? name : "";
    g_free(name);
    return text;
  }

 private:
  GError* error_ = nullptr;
};

// An object exported on a connection; unexported when this goes.
class ExportedObject {
 public:
  ExportedObject() = default;
  ExportedObject(GDBusConnection* connection, guint id)
      : connection_(ObjectRef<GDBusConnection>::wrap(connection)), id_(id) {}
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
  ObjectRef<GDBusConnection> connection_;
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
      : connection_(ObjectRef<GDBusConnection>::wrap(connection)), id_(id) {}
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
  void reset() {
    if (id_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_.get(), std::exchange(id_, 0));
    connection_.reset();
  }

 private:
  ObjectRef<GDBusConnection> connection_;
  guint id_ = 0;
};

// `text` as a D-Bus string, which must be valid UTF-8 without NUL bytes (a GVariant refuses
// anything else): each ill-formed sequence and each NUL becomes U+FFFD.
inline std::string bus_string(std::string_view text) {
  std::string valid = utf8::make_valid(text);
  replace_all(valid, std::string_view("\0", 1), "\uFFFD");
  return valid;
}

// Heap box for a weak pointer handed to GLib as user data; GLib frees it with `destroy`.
template <class T>
struct WeakBox {
  std::weak_ptr<T> target;
  static gpointer make(std::weak_ptr<T> target) { return new WeakBox{std::move(target)}; }
  static std::shared_ptr<T> lock(gpointer data) {
    return static_cast<WeakBox*>(data)->target.lock();
  }
  static void destroy(gpointer data) { delete static_cast<WeakBox*>(data); }
};

}  // namespace toolkit::dbus
