#pragma once

// Owning wrappers for the GLib values of the GTK and D-Bus code: object references, strings,
// byte buffers, variants and their builders and iterators, errors, lists, main loops, main loop
// sources and signal handlers, each released exactly once.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "toolkit/thread_check.h"

namespace toolkit::glib {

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

// Gives back what a GLib call handed over, for the unique_ptr owners below.
struct Free {
  void operator()(char* text) const { g_free(text); }
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
  void operator()(GVariantIter* iter) const { g_variant_iter_free(iter); }
  // The list only: its elements belong to whoever made it.
  void operator()(GList* list) const { g_list_free(list); }
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// A string GLib allocated (g_strdup, g_build_filename, g_ascii_strdown...).
using CharPtr = std::unique_ptr<char, Free>;
// One reference to a byte buffer.
using BytesPtr = std::unique_ptr<GBytes, Free>;
// An iterator GLib allocated (g_variant_get with an "a..." format).
using VariantIterPtr = std::unique_ptr<GVariantIter, Free>;
// A list whose links are ours (a g_list_copy).
using ListPtr = std::unique_ptr<GList, Free>;
// One reference to a hash table.
using HashTablePtr = std::unique_ptr<GHashTable, Free>;
// One reference to a main loop.
using MainLoopPtr = std::unique_ptr<GMainLoop, Free>;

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

// A variant being built. What was added is freed when this goes unless the builder was ended,
// by `end` or by a g_variant_new format ("as", "a{sv}"...) that is handed `get()`.
class VariantBuilder {
 public:
  explicit VariantBuilder(const GVariantType* type) { g_variant_builder_init(&builder_, type); }
  // Clearing an ended builder does nothing.
  ~VariantBuilder() { g_variant_builder_clear(&builder_); }
  VariantBuilder(const VariantBuilder&) = delete;
  VariantBuilder& operator=(const VariantBuilder&) = delete;

  GVariantBuilder* get() { return &builder_; }
  // The value built, floating: the GLib call or the Variant it goes to takes it.
  GVariant* end() { return g_variant_builder_end(&builder_); }

 private:
  GVariantBuilder builder_;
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
    CharPtr name(g_dbus_error_get_remote_error(error_));
    return name ? name.get() : "";
  }

 private:
  GError* error_ = nullptr;
};

// One handler connected to a signal of a GObject; disconnected when this goes, so that it
// never runs into the C++ object it was given. The connection does not keep the object alive:
// it watches it, and once the object is disposed (a destroyed widget, or a finalized object)
// its handlers are gone already and there is nothing left to disconnect. GObject drops its
// handlers before it tells its watchers, so while this still sees the object the handler may
// still run. Main thread only, like the objects it watches; the address of a connection is
// registered with the object, so moving one moves the registration. A connection belongs to the
// thread that connected it: disconnecting or moving it on another ends the process. An empty
// one (made empty, moved from or disconnected) may be made, filled or dropped on any thread.
class SignalConnection {
 public:
  SignalConnection() = default;
  // The calling thread, which connected the handler, is the connection's own.
  SignalConnection(gpointer instance, gulong id) : instance_(G_OBJECT(instance)), id_(id) {
    g_object_weak_ref(instance_, on_disposed, this);
  }
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept { take_from(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take_from(other);
    }
    return *this;
  }

  explicit operator bool() const { return instance_ != nullptr; }
  void disconnect() {
    if (!instance_)
      return;
    thread_.check("SignalConnection::disconnect");
    g_object_weak_unref(instance_, on_disposed, this);
    // Someone may have disconnected it by other means already.
    if (g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  void take_from(SignalConnection& other) {
    if (other.instance_)
      other.thread_.check("SignalConnection's move");
    thread_.bind_to_this_thread();
    instance_ = std::exchange(other.instance_, nullptr);
    id_ = std::exchange(other.id_, 0);
    if (instance_) {
      g_object_weak_unref(instance_, on_disposed, &other);
      g_object_weak_ref(instance_, on_disposed, this);
    }
  }
  static void on_disposed(gpointer self, GObject*) {
    auto* connection = static_cast<SignalConnection*>(self);
    connection->instance_ = nullptr;
    connection->id_ = 0;
  }

  GObject* instance_ = nullptr;
  gulong id_ = 0;
  ThreadChecker thread_;  // checked only while connected
};

// g_signal_connect, owned.
inline SignalConnection connect(gpointer instance, const char* signal, GCallback handler,
                                gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, handler, data));
}

// A source on the default main context (g_timeout_add, g_unix_signal_add...), removed when
// this goes. A source that ends itself (its callback returns G_SOURCE_REMOVE) is `forget`-ten
// by that callback first.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() { reset(); }
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0)
      g_source_remove(std::exchange(id_, 0));
  }
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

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

}  // namespace toolkit::glib
