/*
 * Gathers the session-bus services behind one object and routes what they report to a single
 * EventSink. The constructor hands one shared bus connection to the notifier, launcher entry, tray
 * host watch and session client; the tray item joins them when a caller asks for it. Menu items
 * and menus made here are the D-Bus kinds that the tray item accepts.
 */
#include "desktop.h"

namespace toolkit::dbus {

// "zelvar.desktop" gives "zelvar"; an id without the suffix comes back unchanged.
std::string desktop_entry_name(const std::string& desktop_id) {
  constexpr std::string_view kSuffix = ".desktop";
  if (desktop_id.ends_with(kSuffix))
    return desktop_id.substr(0, desktop_id.size() - kSuffix.size());
  return desktop_id;
}

Desktop::Desktop(EventSink& sink, DesktopIdentity identity)
    : Desktop(sink, std::move(identity), SessionBus::connect()) {}

// The later initialisers read identity_ and bus_ because the parameters have been moved from by
// then. This relies on both members being declared before notifier_ and launcher_.
Desktop::Desktop(EventSink& sink, DesktopIdentity identity, std::shared_ptr<SessionBus> bus)
    : sink_(sink),
      identity_(std::move(identity)),
      bus_(std::move(bus)),
      notifier_(bus_, {.application_name = identity_.application_name,
                       .desktop_entry = desktop_entry_name(identity_.desktop_id),
                       // Applications install their icon under the desktop entry's name.
                       .icon_name = desktop_entry_name(identity_.desktop_id)}),
      launcher_(LauncherEntry::create(bus_, identity_.desktop_id)) {
  // The callbacks capture the sink's address rather than this Desktop, so the sink has to outlive
  // them.
  EventSink* events = &sink_;
  tray_host_ = TrayHostWatch::start(bus_, [events] { events->on_tray_host_changed(); });
  // The end of the session is the system asking the program to end, as a termination signal.
  session_ = SessionClient::start(bus_, desktop_entry_name(identity_.desktop_id),
                                  identity_.startup_id, [events] { events->on_exit_requested(); });
}

Result<std::shared_ptr<MenuItem>> Desktop::create_menu_item(const MenuItemSpec& spec) {
  thread_.check("Desktop::create_menu_item");
  return std::make_shared<DbusMenuItem>(spec);
}

Result<std::shared_ptr<Menu>> Desktop::create_menu(
    const std::vector<std::shared_ptr<MenuItem>>& items) {
  thread_.check("Desktop::create_menu");
  auto menu = make_menu(items);
  TOOLKIT_TRY(menu);
  return std::shared_ptr<Menu>(std::move(*menu));
}

Result<std::shared_ptr<TrayIcon>> Desktop::create_tray_icon(const TrayConfig& config) {
  thread_.check("Desktop::create_tray_icon");
  // tray_ is a weak pointer, so a new icon is possible as soon as the last owner drops the
  // previous one.
  if (!tray_.expired())
    return fail("cannot create tray icon '" + config.id + "': this program already has one");
  std::shared_ptr<DbusMenu> menu;
  if (config.menu) {
    // A Menu of another implementation casts to null and is refused; a config without a menu goes
    // on with a null one.
    menu = std::dynamic_pointer_cast<DbusMenu>(config.menu);
    if (!menu)
      return fail("cannot create tray icon '" + config.id + "': its menu was not made here");
  }
  std::vector<Icon> images{config.icon};
  images.insert(images.end(), config.larger_icons.begin(), config.larger_icons.end());
  ItemSettings settings{.id = bus_string(config.id),
                        .title = bus_string(identity_.application_name),
                        .pixmaps = tray_pixmaps(images),
                        .tooltip = config.tooltip,
                        .menu = std::move(menu)};
  EventSink* sink = &sink_;
  ItemEvents events{
      .on_tray_event = [sink](const TrayIconEvent& event) { sink->on_tray_event(event); },
      .on_menu_click = [sink](const std::string& id) { sink->on_menu_event(id); },
      .on_activation_token =
          [this](const std::string& token) {
            // Looked up when a token arrives, so a handler set after the icon was created is still
            // reached.
            if (activation_token_handler_)
              activation_token_handler_(token);
          },
  };
  auto item = StatusNotifierItem::create(bus_, std::move(settings), std::move(events));
  tray_ = item;
  return std::shared_ptr<TrayIcon>(std::move(item));
}

Result<void> Desktop::set_badge_count(std::optional<std::int64_t> count) {
  thread_.check("Desktop::set_badge_count");
  return launcher_->set_count(count);
}

}  // namespace toolkit::dbus
