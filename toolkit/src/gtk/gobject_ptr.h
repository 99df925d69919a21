#pragma once

// The GTK code's names for the owning GLib wrappers it shares with the D-Bus code.

#include <glib.h>

#include <memory>

#include "glib_handles.h"

namespace toolkit {

// Owns one reference to a GObject. `take` adopts a reference the caller already owns (a new
// object, or a floating one, which is sunk); `wrap` adds a reference of its own.
template <class T>
using GObjectPtr = dbus::ObjectRef<T>;

// Receives a GError from a GLib call and frees it.
using GErrorHolder = dbus::ErrorHolder;

// A string allocated by GLib, freed with g_free.
struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace toolkit
