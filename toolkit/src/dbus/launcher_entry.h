#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dbus_export.h"
#include "dbus_handles.h"
#include "session_bus.h"
#include "toolkit/error.h"
#include "toolkit/thread_check.h"

namespace toolkit::dbus {

inline constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

// The application's entry in a dock or launcher, addressed as "application://<desktop id>".
// Docks listen for the Update signal from any sender and may Query the current state.
std::string launcher_uri(const std::string& desktop_id);
// The object path the entry lives at, made from the desktop id.
std::string launcher_path(const std::string& desktop_id);
// Update's and Query's properties: {"count": x, "count-visible": b}.
glib::Variant launcher_properties(std::optional<std::int64_t> count);

// The launcher badge. The signal goes out whatever the desktop: a dock that does not listen
// simply shows nothing. Main thread only: the thread that made it.
class LauncherEntry final : public InterfaceImplementation,
                            public std::enable_shared_from_this<LauncherEntry> {
 public:
  static std::shared_ptr<LauncherEntry> create(std::shared_ptr<SessionBus> bus,
                                               std::string desktop_id);
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // Shows `count`, or removes the badge for nothing. Fails only when there is no session bus.
  [[nodiscard]] Result<void> set_count(std::optional<std::int64_t> count);

 private:
  explicit LauncherEntry(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}
  void start(GDBusConnection* connection);
  void send_update();
  // Query.
  void call(std::string_view method, GVariant* parameters,
            GDBusMethodInvocation* invocation) override;

  ThreadChecker thread_;
  std::shared_ptr<SessionBus> bus_;
  std::string desktop_id_;
  glib::ObjectRef<GDBusConnection> connection_;
  ExportedInterface exported_;
  std::optional<std::int64_t> count_;
  bool changed_ = false;  // set once a count was given; nothing is announced before
};

}  // namespace toolkit::dbus
