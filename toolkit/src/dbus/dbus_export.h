#pragma once

// Exporting an object on the bus: its interface description, the trampolines from GDBus's
// vtable to the object's own call and property members, registration and signals. The tray
// item, its menu and the launcher entry export themselves through it.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "dbus_handles.h"
#include "glib_handles.h"
#include "toolkit/error.h"

namespace toolkit::dbus {

// What an exported object does when the bus asks. The bus holds the object only weakly: once
// it is gone, calls are refused and properties read as missing.
class InterfaceImplementation {
 public:
  virtual ~InterfaceImplementation() = default;
  // Answers the call through `invocation`, exactly once (return_unknown_method for a method it
  // does not have).
  virtual void call(std::string_view method, GVariant* parameters,
                    GDBusMethodInvocation* invocation) = 0;
  // The property's value, or null for a property it does not have.
  virtual glib::Variant property(std::string_view /*name*/) const { return {}; }
};

// The description of interface `name` in the introspection `xml`, parsed at every call: keep
// it in a function-local static, which lives as long as the process. Null when the text does
// not describe it.
GDBusInterfaceInfo* parse_interface(const char* xml, const char* name);

// The error answer to a method the interface does not have.
void return_unknown_method(GDBusMethodInvocation* invocation, std::string_view method);

// Emits `signal` of `interface` from `path`, taking a floating `parameters` (null for none). A
// signal that cannot be sent is lost, which only leaves listeners with the previous state until
// the next one.
void emit_signal(GDBusConnection* connection, const std::string& path, const char* interface,
                 const char* signal, GVariant* parameters);

// An interface exported at a path of a connection; unexported when this goes.
class ExportedInterface {
 public:
  ExportedInterface() = default;
  // Exports `implementation` with interface `info` at `path`. `what` names the object in the
  // error answer to calls that come after it is gone ("the menu").
  [[nodiscard]] static Result<ExportedInterface> create(
      GDBusConnection* connection, const std::string& path, GDBusInterfaceInfo* info,
      std::weak_ptr<InterfaceImplementation> implementation, const std::string& what);

  explicit operator bool() const { return static_cast<bool>(registration_); }
  // Emits `signal` of the interface from the object's path (see emit_signal); nothing is sent
  // while not exported.
  void emit(const char* signal, GVariant* parameters = nullptr) const;

 private:
  glib::ObjectRef<GDBusConnection> connection_;
  std::string path_;
  std::string interface_;
  ConnectionRegistration registration_;
};

}  // namespace toolkit::dbus
