#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace toolkit {

// Owns one reference to a GObject. `take` adopts a reference the caller already owns (a new
// object, or a floating one, which is sunk); `wrap` adds a reference of its own.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  static GObjectPtr take(T* object) {
    GObjectPtr owned;
    if (object && g_object_is_floating(object))
      g_object_ref_sink(object);
    owned.object_ = object;
    return owned;
  }
  static GObjectPtr wrap(T* object) {
    GObjectPtr owned;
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

// Receives a GError from a GLib call and frees it.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() {
    if (error_)
      g_error_free(error_);
  }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// A string allocated by GLib, freed with g_free.
struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace toolkit
