#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbus_export.h"
#include "dbus_handles.h"
#include "menu_model.h"

namespace toolkit::dbus {

inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The layout and properties of a menu as com.canonical.dbusmenu describes them. Entry ids are
// positions: the root is 0 and the entries are 1, 2, ... in display order.
namespace menu_layout {

// A label with its underscores doubled: hosts read a single one as a mnemonic marker.
std::string escape_mnemonic(std::string_view label);
// The properties of the entry with `id` (the root for 0), limited to `names` unless empty:
// a{sv}. Null for an id that is not in the menu.
glib::Variant properties(const DbusMenu& menu, std::int32_t id,
                         const std::vector<std::string>& names);
// GetLayout's (ia{sv}av) for `parent`, with children down to `depth` levels (-1: all). Null
// for an id that is not in the menu.
glib::Variant layout(const DbusMenu& menu, std::int32_t parent, std::int32_t depth,
                     const std::vector<std::string>& names);
// The entry with `id`, or null (the root and unknown ids).
std::shared_ptr<DbusMenuItem> entry(const DbusMenu& menu, std::int32_t id);

}  // namespace menu_layout

// Exports a menu on the bus as com.canonical.dbusmenu and reports "clicked" events. A click on
// a check entry flips its tick first, as a desktop menu does, then reaches `on_click` with the
// entry's id; the handler may set the tick again.
class MenuExporter final : public InterfaceImplementation,
                           public std::enable_shared_from_this<MenuExporter> {
 public:
  using ClickHandler = std::function<void(const std::string& id)>;

  static std::shared_ptr<MenuExporter> create(std::shared_ptr<DbusMenu> menu,
                                              ClickHandler on_click);
  MenuExporter(const MenuExporter&) = delete;
  MenuExporter& operator=(const MenuExporter&) = delete;

  // Exports the menu at `path`; a failure leaves it unexported.
  [[nodiscard]] Result<void> export_on(GDBusConnection* connection, const char* path);
  std::uint32_t revision() const { return revision_; }
  // Handles one event as a host sends it; false for an id that is not in the menu.
  bool handle_event(std::int32_t id, std::string_view event);

 private:
  MenuExporter(std::shared_ptr<DbusMenu> menu, ClickHandler on_click);
  void on_entry_changed(std::int32_t id);
  glib::Variant property(std::string_view name) const override;
  void call(std::string_view method, GVariant* parameters,
            GDBusMethodInvocation* invocation) override;
  // One member per method of the interface; each answers the invocation once.
  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_property(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation);

  std::shared_ptr<DbusMenu> menu_;
  ClickHandler on_click_;
  std::vector<std::shared_ptr<void>> listening_;
  ExportedInterface exported_;
  std::uint32_t revision_ = 1;
};

}  // namespace toolkit::dbus
