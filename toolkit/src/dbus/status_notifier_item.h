#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbus_export.h"
#include "dbus_handles.h"
#include "dbus_menu.h"
#include "icon_pixmaps.h"
#include "session_bus.h"
#include "toolkit/events.h"
#include "toolkit/thread_check.h"
#include "toolkit/tray.h"

namespace toolkit::dbus {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemMenuPath = "/MenuBar";
inline constexpr const char* kNoMenuPath = "/NO_DBUSMENU";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

struct ItemSettings {
  std::string id;     // the item's Id, stable across runs
  std::string title;  // the application's name
  std::vector<Pixmap> pixmaps;
  std::optional<std::string> tooltip;
  std::shared_ptr<DbusMenu> menu;  // may be empty
};

// Where the item's events go; each runs on the main thread.
struct ItemEvents {
  std::function<void(const TrayIconEvent& event)> on_tray_event;
  std::function<void(const std::string& entry_id)> on_menu_click;
  // The activation token a host hands over before Activate, so that the window it raises
  // may take the focus under Wayland.
  std::function<void(const std::string& token)> on_activation_token;
};

// A tray icon as a StatusNotifierItem, with its menu as com.canonical.dbusmenu.
class StatusNotifierItem final : public TrayIcon,
                                 public InterfaceImplementation,
                                 public std::enable_shared_from_this<StatusNotifierItem> {
 public:
  // The item goes on the bus once the bus is there; a missing bus or watcher is not an error.
  static std::shared_ptr<StatusNotifierItem> create(std::shared_ptr<SessionBus> bus,
                                                    ItemSettings settings, ItemEvents events);
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& id() const override { return settings_.id; }
  [[nodiscard]] Result<void> set_tooltip(const std::optional<std::string>& tooltip) override;

  // The name under which the item registers with a watcher.
  const std::string& bus_name() const { return bus_name_; }

 private:
  StatusNotifierItem(ItemSettings settings, ItemEvents events);
  void start(GDBusConnection* connection);
  void register_with_watcher();
  void emit(const char* signal);
  glib::Variant property(std::string_view name) const override;
  void call(std::string_view method, GVariant* parameters,
            GDBusMethodInvocation* invocation) override;

  static void on_name_acquired(GDBusConnection*, const char* name, gpointer data);
  static void on_name_lost(GDBusConnection*, const char* name, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer data);

  ThreadChecker thread_;
  ItemSettings settings_;
  ItemEvents events_;
  std::shared_ptr<SessionBus> bus_;
  std::shared_ptr<MenuExporter> menu_;
  glib::ObjectRef<GDBusConnection> connection_;
  ExportedInterface exported_;
  BusNameId owned_name_;
  BusNameId watcher_watch_;
  std::string bus_name_;
  // What registration with a watcher waits for: a watcher, and the outcome of owning our name.
  bool watcher_present_ = false;
  bool name_settled_ = false;
  bool name_owned_ = false;
};

}  // namespace toolkit::dbus
