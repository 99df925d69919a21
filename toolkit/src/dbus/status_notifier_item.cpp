#include "status_notifier_item.h"

#include <unistd.h>

#include <atomic>

// How the item reaches the tray, all asynchronous and on the main thread:
//  1. The session bus connection arrives (SessionBus::when_ready). Without a bus the item
//     stays off screen; the program runs on.
//  2. The item is exported at kItemPath, its menu at kItemMenuPath.
//  3. The name org.kde.StatusNotifierItem-<pid>-<n> is requested, not queued behind another
//     owner. Owning it or failing to settles the name to register: ours, or else the object
//     path, which watchers pair with our unique connection name.
//  4. The watcher's name (kWatcherName) is watched. Whenever it gains an owner (at once when
//     a watcher already runs, and again each time one starts or restarts) and step 3 has
//     settled, RegisterStatusNotifierItem is called on it. Its answer is not awaited by
//     anything: a failed registration waits for the next watcher.
//  5. Hosts read the properties, call Activate on a left click and show the menu themselves
//     on a secondary click (ItemIsMenu is false). Tooltip changes are announced with
//     NewToolTip.

namespace toolkit::dbus {

namespace {

constexpr const char* kItemIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)XML";

// Parsed once; the description lives as long as the process.
GDBusInterfaceInfo* item_interface_info() {
  static GDBusInterfaceInfo* info = parse_interface(kItemIntrospection, kItemInterface);
  return info;
}

// Items of one process are told apart by a counter in their bus names.
std::atomic<int> item_counter{0};

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

std::shared_ptr<StatusNotifierItem> StatusNotifierItem::create(std::shared_ptr<SessionBus> bus,
                                                               ItemSettings settings,
                                                               ItemEvents events) {
  std::shared_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(std::move(settings), std::move(events)));
  item->bus_ = std::move(bus);
  if (item->settings_.menu) {
    std::weak_ptr<StatusNotifierItem> weak = item;
    item->menu_ = MenuExporter::create(item->settings_.menu, [weak](const std::string& id) {
      auto self = weak.lock();
      if (self && self->events_.on_menu_click)
        self->events_.on_menu_click(id);
    });
  }
  std::weak_ptr<StatusNotifierItem> weak = item;
  item->bus_->when_ready([weak](GDBusConnection* connection) {
    if (auto self = weak.lock())
      self->start(connection);
  });
  return item;
}

StatusNotifierItem::StatusNotifierItem(ItemSettings settings, ItemEvents events)
    : settings_(std::move(settings)),
      events_(std::move(events)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(++item_counter)) {}

StatusNotifierItem::~StatusNotifierItem() = default;

void StatusNotifierItem::start(GDBusConnection* connection) {
  if (!connection)
    return;  // no session bus: nothing shows, nothing fails
  connection_ = glib::ObjectRef<GDBusConnection>::wrap(connection);

  // 2. Export the item and its menu.
  auto exported = ExportedInterface::create(connection, kItemPath, item_interface_info(),
                                            weak_from_this(), "the tray icon");
  if (!exported)
    return;  // another item of this process holds the path; this one stays off screen
  exported_ = std::move(*exported);
  if (menu_) {
    // Without its menu the icon still shows and still answers clicks.
    (void)menu_->export_on(connection, kItemMenuPath);
  }

  // 3. Own our bus name; registration waits for the outcome.
  owned_name_ = owned_name(g_bus_own_name_on_connection(
      connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
      on_name_lost, glib::WeakBox<StatusNotifierItem>::make(weak_from_this()),
      glib::WeakBox<StatusNotifierItem>::destroy));

  // 4. Watch for the watcher; register with each one that appears.
  watcher_watch_ = name_watch(g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
      on_watcher_vanished, glib::WeakBox<StatusNotifierItem>::make(weak_from_this()),
      glib::WeakBox<StatusNotifierItem>::destroy));
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto self = glib::WeakBox<StatusNotifierItem>::lock(data);
  if (!self)
    return;
  bool first = !self->name_settled_;
  self->name_settled_ = true;
  self->name_owned_ = true;
  if (first)
    self->register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const char*, gpointer data) {
  auto self = glib::WeakBox<StatusNotifierItem>::lock(data);
  if (!self)
    return;
  bool first = !self->name_settled_;
  self->name_settled_ = true;
  self->name_owned_ = false;
  if (first)
    self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer data) {
  if (auto self = glib::WeakBox<StatusNotifierItem>::lock(data)) {
    self->watcher_present_ = true;
    self->register_with_watcher();
  }
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  if (auto self = glib::WeakBox<StatusNotifierItem>::lock(data))
    self->watcher_present_ = false;
}

void StatusNotifierItem::register_with_watcher() {
  if (!connection_ || !watcher_present_ || !name_settled_)
    return;
  std::string service = name_owned_ ? bus_name_ : kItemPath;
  // Nothing waits for the answer: a refusal leaves the icon off screen until the next watcher.
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

Result<void> StatusNotifierItem::set_tooltip(const std::optional<std::string>& tooltip) {
  thread_.check("StatusNotifierItem::set_tooltip");
  if (settings_.tooltip == tooltip)
    return {};
  settings_.tooltip = tooltip;
  emit("NewToolTip");
  return {};
}

void StatusNotifierItem::emit(const char* signal) {
  // A lost signal only leaves hosts showing the old value until they read it again.
  exported_.emit(signal);
}

glib::Variant StatusNotifierItem::property(std::string_view name) const {
  auto text = [](const std::string& value) {
    return glib::Variant::wrap(g_variant_new_string(value.c_str()));
  };
  if (name == "Category")
    return text("ApplicationStatus");
  if (name == "Id")
    return text(settings_.id);
  if (name == "Title")
    return text(settings_.title);
  if (name == "Status")
    return text("Active");
  if (name == "WindowId")
    return glib::Variant::wrap(g_variant_new_int32(0));
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName") {
    return text("");
  }
  if (name == "IconPixmap")
    return pixmap_array(settings_.pixmaps);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
    return glib::Variant::wrap(no_pixmaps());
  if (name == "ToolTip") {
    return glib::Variant::wrap(g_variant_new(
        "(s@a(iiay)ss)", "", no_pixmaps(), bus_string(settings_.tooltip.value_or("")).c_str(), ""));
  }
  if (name == "ItemIsMenu")
    return glib::Variant::wrap(g_variant_new_boolean(FALSE));
  if (name == "Menu")
    return glib::Variant::wrap(g_variant_new_object_path(menu_ ? kItemMenuPath : kNoMenuPath));
  return {};
}

void StatusNotifierItem::call(std::string_view method, GVariant* parameters,
                              GDBusMethodInvocation* invocation) {
  if (method == "Activate") {
    std::int32_t x = 0;
    std::int32_t y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // The host gets its answer first; bringing a window forward may take a moment.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A host activates on a completed primary click: report it as the left button's release.
    TrayIconEvent event{.kind = TrayIconEvent::Kind::Click,
                        .tray_id = settings_.id,
                        .button = MouseButton::Left,
                        .button_state = ButtonState::Up,
                        .position = {x, y}};
    if (events_.on_tray_event)
      events_.on_tray_event(event);
  } else if (method == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    std::string kept = token;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (events_.on_activation_token)
      events_.on_activation_token(kept);
  } else if (method == "SecondaryActivate" || method == "ContextMenu" || method == "Scroll") {
    // The host opens the exported menu itself; a middle click and scrolling mean nothing here.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    return_unknown_method(invocation, method);
  }
}

}  // namespace toolkit::dbus
