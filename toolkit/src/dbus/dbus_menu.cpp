/*
 * Shows a DbusMenu to desktop hosts through the com.canonical.dbusmenu interface. The menu is one
 * level deep: id 0 is the menu itself and id n is the nth entry, so ids are positions and the
 * menu_layout functions, the listeners and the event handlers must number entries alike. Host
 * requests come in through call, which picks a member that answers the invocation. In the other
 * direction, a changed entry raises the revision and emits signals, which tell hosts to refresh.
 * Clicks end in handle_event, which flips check entries and runs the click handler.
 */
#include "dbus_menu.h"

#include <algorithm>

namespace toolkit::dbus {

namespace {

// GDBus checks the arguments of incoming calls against these signatures before the handlers run.
// The g_variant_get formats below rely on that, so a signature and its format have to change
// together.
constexpr const char* kMenuIntrospection = R"XML(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>
)XML";

constexpr std::uint32_t kProtocolVersion = 3;

// Parsed once; the description lives as long as the process.
GDBusInterfaceInfo* menu_interface_info() {
  static GDBusInterfaceInfo* info = parse_interface(kMenuIntrospection, kMenuInterface);
  return info;
}

std::vector<std::string> string_list(GVariant* array) {
  std::vector<std::string> list;
  GVariantIter iter;
  const char* text = nullptr;
  g_variant_iter_init(&iter, array);
  // "&s" only lends a pointer into the array; emplace_back makes the copy that lets the list
  // outlive it.
  while (g_variant_iter_next(&iter, "&s", &text))
    list.emplace_back(text);
  return list;
}

std::vector<std::int32_t> id_list(GVariant* array) {
  std::vector<std::int32_t> list;
  GVariantIter iter;
  std::int32_t id = 0;
  g_variant_iter_init(&iter, array);
  while (g_variant_iter_next(&iter, "i", &id))
    list.push_back(id);
  return list;
}

GVariant* id_array(const std::vector<std::int32_t>& ids) {
  // Naming the type up front lets an empty list still end as a valid empty array, which replies
  // without errors need.
  glib::VariantBuilder builder(G_VARIANT_TYPE("ai"));
  for (auto id : ids)
    g_variant_builder_add(builder.get(), "i", id);
  return builder.end();
}

void return_unknown_id(GDBusMethodInvocation* invocation, std::int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu entry with id %d", id);
}

}  // namespace

namespace menu_layout {

// In menu labels a single underscore marks the access key and a double one stands for a real
// underscore, so "save_as" is sent as "save__as".
std::string escape_mnemonic(std::string_view label) {
  std::string escaped;
  for (char c : label) {
    escaped += c;
    if (c == '_')
      escaped += '_';
  }
  return escaped;
}

std::shared_ptr<DbusMenuItem> entry(const DbusMenu& menu, std::int32_t id) {
  auto& entries = menu.entries();
  // Id 1 is the first entry. Id 0 also gives null here, so callers that accept the menu itself
  // test for it separately. Checking for values below 1 first keeps negative ids out of the
  // unsigned cast.
  if (id < 1 || static_cast<size_t>(id) > entries.size())
    return nullptr;
  return entries[static_cast<size_t>(id) - 1];
}

// An empty Variant means the id is unknown, while a known id with none of the wanted names gives
// an empty dictionary. Callers depend on that difference to choose between an error and a reply.
// An empty `names` asks for the full set.
glib::Variant properties(const DbusMenu& menu, std::int32_t id,
                         const std::vector<std::string>& names) {
  glib::VariantBuilder builder(G_VARIANT_TYPE("a{sv}"));
  // Each value is new and floating: the builder takes it, or it goes at once.
  auto add = [&](const char* name, GVariant* value) {
    glib::Variant owned = glib::Variant::wrap(value);
    bool wanted = names.empty() || std::ranges::find(names, name) != names.end();
    if (wanted)
      g_variant_builder_add(builder.get(), "{sv}", name, owned.get());
  };
  if (id == 0) {
    // Tells the host that the root has children to show as a menu.
    add("children-display", g_variant_new_string("submenu"));
    return glib::Variant::wrap(builder.end());
  }
  auto item = entry(menu, id);
  if (!item)
    return {};
  if (item->kind() == MenuItemKind::Separator) {
    add("type", g_variant_new_string("separator"));
  } else {
    // Escaping works on the label alone; bus_string then makes the result acceptable to GVariant
    // and leaves no NUL at which c_str() would end early.
    add("label", g_variant_new_string(bus_string(escape_mnemonic(item->text())).c_str()));
  }
  add("enabled", g_variant_new_boolean(item->enabled()));
  add("visible", g_variant_new_boolean(TRUE));
  if (item->kind() == MenuItemKind::Check) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(item->checked() ? 1 : 0));
  }
  return glib::Variant::wrap(builder.end());
}

// Depth counts the levels below `parent`: 0 gives the item alone, 1 adds the entries, and a
// negative value such as -1 never reaches 0 and so means no limit. `names` filters the properties
// on both levels. An unknown parent gives an empty Variant.
glib::Variant layout(const DbusMenu& menu, std::int32_t parent, std::int32_t depth,
                     const std::vector<std::string>& names) {
  auto own = properties(menu, parent, names);
  if (!own)
    return {};
  glib::VariantBuilder children(G_VARIANT_TYPE("av"));
  // Only the root has children; the entries are leaves.
  if (parent == 0 && depth != 0) {
    for (size_t i = 0; i < menu.entries().size(); ++i) {
      auto child = layout(menu, static_cast<std::int32_t>(i + 1), depth - 1, names);
      g_variant_builder_add(children.get(), "v", child.get());
    }
  }
  // "@a{sv}" takes a finished value, while the plain "av" takes a builder and ends it, which is
  // why the children are passed unfinished.
  return glib::Variant::wrap(g_variant_new("(i@a{sv}av)", parent, own.get(), children.get()));
}

}  // namespace menu_layout

// Listening starts here and not in the constructor because the callbacks need a weak pointer,
// which exists only once a shared_ptr owns the exporter. The pointer is weak so that the entries,
// which the exporter keeps alive through its menu, do not keep the exporter alive in turn.
std::shared_ptr<MenuExporter> MenuExporter::create(std::shared_ptr<DbusMenu> menu,
                                                   ClickHandler on_click) {
  std::shared_ptr<MenuExporter> exporter(new MenuExporter(std::move(menu), std::move(on_click)));
  std::weak_ptr<MenuExporter> weak = exporter;
  auto& entries = exporter->menu_->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    auto id = static_cast<std::int32_t>(i + 1);
    exporter->listening_.push_back(entries[i]->listen([weak, id](const DbusMenuItem&) {
      if (auto self = weak.lock())
        self->on_entry_changed(id);
    }));
  }
  return exporter;
}

MenuExporter::MenuExporter(std::shared_ptr<DbusMenu> menu, ClickHandler on_click)
    : menu_(std::move(menu)), on_click_(std::move(on_click)) {}

Result<void> MenuExporter::export_on(GDBusConnection* connection, const char* path) {
  // The registration gets only a weak pointer to this exporter, so someone else has to own it for
  // as long as the menu should answer. If registering fails, exported_ stays as it was.
  auto exported = ExportedInterface::create(connection, path, menu_interface_info(),
                                            weak_from_this(), "the menu");
  TOOLKIT_TRY(exported);
  exported_ = std::move(*exported);
  return {};
}

void MenuExporter::on_entry_changed(std::int32_t id) {
  // Raised before the signals go out, so a host that reacts with GetLayout receives the same
  // number that LayoutUpdated announced. It also rises while the menu is not exported, when emit
  // drops the signals.
  ++revision_;
  // The empty name list requests the full property set, so hosts receive the entry's complete
  // state and not just the changed value.
  auto props = menu_layout::properties(*menu_, id, {});
  if (!props)
    return;
  glib::VariantBuilder updated(G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_add(updated.get(), "(i@a{sv})", id, props.get());
  // The signal's signature requires a list of removed properties even when there are none, so a
  // typed empty array is sent.
  GVariant* removed = g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0);
  // A signal that cannot be sent only leaves hosts with an older view of the menu.
  exported_.emit("ItemsPropertiesUpdated",
                 g_variant_new("(a(ia{sv})@a(ias))", updated.get(), removed));
  // Hosts that keep the whole layout by revision fetch it again.
  exported_.emit("LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

// False means only that the id is unknown. Events that lead to no action, such as a click on a
// separator or a disabled entry, still return true.
bool MenuExporter::handle_event(std::int32_t id, std::string_view event) {
  if (id == 0)
    return true;  // "opened" and "closed" of the menu itself need nothing
  auto item = menu_layout::entry(*menu_, id);
  if (!item)
    return false;
  // The enabled state is tested again because a host may still show an older view of the menu and
  // send a click for an entry disabled since.
  if (event != "clicked" || item->kind() == MenuItemKind::Separator || !item->enabled())
    return true;
  // The tick changes before the click handler runs, so the handler can already read the new state.
  if (item->kind() == MenuItemKind::Check) {
    // The event arrives on the main thread, where the tick may always change.
    (void)item->set_checked(!item->checked());
  }
  if (on_click_)
    on_click_(item->id());
  return true;
}

// These values are constant and do not depend on the menu's content. The empty result for another
// name becomes an unknown-property error in the D-Bus getter.
glib::Variant MenuExporter::property(std::string_view name) const {
  if (name == "Version")
    return glib::Variant::wrap(g_variant_new_uint32(kProtocolVersion));
  if (name == "TextDirection")
    return glib::Variant::wrap(g_variant_new_string("ltr"));
  if (name == "Status")
    return glib::Variant::wrap(g_variant_new_string("normal"));
  if (name == "IconThemePath")
    return glib::Variant::wrap(g_variant_new_strv(nullptr, 0));
  return {};
}

// Looks the name up in a table of member pointers. Each member must answer the invocation itself,
// on its error paths too. A new method needs both a row here and a description in the
// introspection text.
void MenuExporter::call(std::string_view method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
  using Member = void (MenuExporter::*)(GVariant*, GDBusMethodInvocation*);
  static constexpr std::pair<std::string_view, Member> kMethods[] = {
      {"GetLayout", &MenuExporter::get_layout},
      {"GetGroupProperties", &MenuExporter::get_group_properties},
      {"GetProperty", &MenuExporter::get_property},
      {"Event", &MenuExporter::event},
      {"EventGroup", &MenuExporter::event_group},
      {"AboutToShow", &MenuExporter::about_to_show},
      {"AboutToShowGroup", &MenuExporter::about_to_show_group},
  };
  for (const auto& [name, member] : kMethods) {
    if (name == method)
      return (this->*member)(parameters, invocation);
  }
  return_unknown_method(invocation, method);
}

void MenuExporter::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  GVariant* names = nullptr;
  // "@as" returns a new reference, which owned_names releases on every way out of the function.
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  glib::Variant owned_names = glib::Variant::take(names);
  auto tree = menu_layout::layout(*menu_, parent, depth, string_list(names));
  if (!tree)
    return return_unknown_id(invocation, parent);
  // The tree is sent with the revision it was built at, so a host can compare it with later
  // LayoutUpdated signals.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(u@(ia{sv}av))", revision_, tree.get()));
}

void MenuExporter::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  glib::Variant owned_ids = glib::Variant::take(ids);
  glib::Variant owned_names = glib::Variant::take(names);
  auto wanted = id_list(ids);
  // No ids asks for every entry.
  if (wanted.empty()) {
    // Starts at 0 to include the menu itself: with three entries the ids are 0 to 3.
    for (size_t i = 0; i <= menu_->entries().size(); ++i)
      wanted.push_back(static_cast<std::int32_t>(i));
  }
  auto property_names = string_list(names);
  glib::VariantBuilder result(G_VARIANT_TYPE("a(ia{sv})"));
  for (auto id : wanted) {
    // Unknown ids are left out of the reply and do not fail the call.
    if (auto props = menu_layout::properties(*menu_, id, property_names))
      g_variant_builder_add(result.get(), "(i@a{sv})", id, props.get());
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", result.get()));
}

void MenuExporter::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t id = 0;
  const char* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  // Filtering by the single name leaves a dictionary with at most one value, which separates two
  // failures: an unknown id gives no dictionary, and a missing property, such as "toggle-state" on
  // a separator, gives an empty one.
  auto props = menu_layout::properties(*menu_, id, {property});
  if (!props)
    return return_unknown_id(invocation, id);
  GVariant* value = g_variant_lookup_value(props.get(), property, nullptr);
  if (!value) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "menu entry %d has no property %s", id, property);
    return;
  }
  glib::Variant owned_value = glib::Variant::take(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", owned_value.get()));
}

void MenuExporter::event(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t id = 0;
  const char* event = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
  // The id is checked before answering because the reply is sent before handle_event runs, whose
  // result can no longer reach the host.
  if (id != 0 && !menu_layout::entry(*menu_, id))
    return return_unknown_id(invocation, id);
  // `event` points into the parameters, which may go away with the invocation once it is answered,
  // so the name is copied first.
  std::string event_name = event;
  // The host gets its answer before the action runs: an action may take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The click handler may drop the last other reference to this exporter; this one keeps it alive
  // until handle_event has returned.
  auto keep_alive = shared_from_this();
  handle_event(id, event_name);
}

// Sorts the events into known and unknown ids first, then answers, and only then acts. With three
// entries, events for ids 1 and 9 produce a reply listing 9 as an error, after which the event for
// 1 is handled.
void MenuExporter::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* events = nullptr;
  g_variant_get(parameters, "(@a(isvu))", &events);
  glib::Variant owned_events = glib::Variant::take(events);
  std::vector<std::pair<std::int32_t, std::string>> valid;
  std::vector<std::int32_t> errors;
  GVariantIter iter;
  std::int32_t id = 0;
  const char* event = nullptr;
  g_variant_iter_init(&iter, events);
  while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
    if (id == 0 || menu_layout::entry(*menu_, id)) {
      // Stores a copy of the event name, which has to outlast the parameters it is read from.
      valid.emplace_back(id, event);
    } else {
      errors.push_back(id);
    }
  }
  // The call fails only when there were events and none had a known id. An empty group gets a
  // normal reply with an empty error list.
  if (valid.empty() && !errors.empty()) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu entry for any of the events");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", id_array(errors)));
  auto keep_alive = shared_from_this();
  // Events run in the order they were sent. handle_event looks the entry up again, so a later
  // event sees what an earlier action changed, such as an entry that is now disabled.
  for (auto& [valid_id, valid_event] : valid)
    handle_event(valid_id, valid_event);
}

void MenuExporter::about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t id = 0;
  g_variant_get(parameters, "(i)", &id);
  if (id != 0 && !menu_layout::entry(*menu_, id))
    return return_unknown_id(invocation, id);
  // The layout is always current: nothing to fetch before showing.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

// In contrast to the single form, unknown ids do not fail the call but are returned in the second
// list. The first list, the menus that need an update, is always empty because the layout is built
// anew for each request.
void MenuExporter::about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  g_variant_get(parameters, "(@ai)", &ids);
  glib::Variant owned_ids = glib::Variant::take(ids);
  std::vector<std::int32_t> errors;
  for (auto id : id_list(ids)) {
    if (id != 0 && !menu_layout::entry(*menu_, id))
      errors.push_back(id);
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(@ai@ai)", id_array({}), id_array(errors)));
}

}  // namespace toolkit::dbus
