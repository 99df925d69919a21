/*
 * Puts the program's icon and menu in the desktop's tray. set_up_tray runs once in a fixed order:
 * it builds the menu, hands it to the icon, registers the event handlers, then applies the tray
 * host's present state. Handles needed after set-up go into the app's shared records, UpdateItem
 * and TrayState. A failed toolkit call ends the step and its error goes back to the caller; a
 * missing icon instead ends the process.
 */
#include "window/tray.h"

#include <cstdio>
#include <cstdlib>

#include "program/records.h"
#include "shell/login_item.h"
#include "window/main_window.h"
#include "window/menu_actions.h"

namespace zelvar {

namespace {

toolkit::Result<std::shared_ptr<toolkit::MenuItem>> item(toolkit::App& app, const char* id,
                                                         const char* text) {
  return app.create_menu_item({.id = id, .text = text});
}

toolkit::Result<std::shared_ptr<toolkit::MenuItem>> separator(toolkit::App& app) {
  return app.create_menu_item({.kind = toolkit::MenuItemKind::Separator});
}

// A missing manager also gives false, so trouble with the login item never keeps the menu from
// being built.
bool login_item_registered(toolkit::App& app) {
  auto manager = login_item_manager(app);
  if (!manager)
    return false;
  // A question that fails counts as "not registered": the entry starts unticked.
  return is_registered(*manager).value_or(false);
}

[[noreturn]] void stop_without_icon() {
  std::fputs("icône du logiciel\n", stderr);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

toolkit::Result<TrayMenu> build_tray_menu(toolkit::App& app) {
  auto open = item(app, "open", "Ouvrir Zelvar");
  TOOLKIT_TRY(open);
  auto dashboard = item(app, "dashboard", "Tableau de bord");
  TOOLKIT_TRY(dashboard);
  auto calendar = item(app, "calendar", "Calendrier");
  TOOLKIT_TRY(calendar);
  auto tasks = item(app, "tasks", "Tâches");
  TOOLKIT_TRY(tasks);

  // Asked before the entry is created, because the answer is its initial tick.
  bool registered = login_item_registered(app);
  auto autostart = app.create_menu_item({.id = "autostart",
                                         .text = "Ouvrir à l'ouverture de session",
                                         .kind = toolkit::MenuItemKind::Check,
                                         .checked = registered});
  TOOLKIT_TRY(autostart);

  auto update = item(app, "update", "Rechercher les mises à jour");
  TOOLKIT_TRY(update);
  // Stored at once, so the record holds the entry even if a later step here fails.
  app.state<UpdateItem>()->item.set(*update);

  auto quit = item(app, "quit", "Quitter Zelvar");
  TOOLKIT_TRY(quit);
  auto first_separator = separator(app);
  TOOLKIT_TRY(first_separator);
  auto second_separator = separator(app);
  TOOLKIT_TRY(second_separator);

  // The separators, created last, take the second and sixth places.
  auto menu = app.create_menu({*open, *first_separator, *dashboard, *calendar, *tasks,
                               *second_separator, *autostart, *update, *quit});
  TOOLKIT_TRY(menu);
  return TrayMenu{.menu = *menu, .autostart = *autostart};
}

toolkit::Result<void> build_tray_icon(toolkit::App& app, std::shared_ptr<toolkit::Menu> menu) {
  const auto& context = app.context();
  if (context.default_icon.rgba.empty())
    stop_without_icon();
  auto icon = app.create_tray_icon({.id = kTrayId,
                                    .icon = context.default_icon,
                                    .larger_icons = context.larger_icons,
                                    .tooltip = "Zelvar",
                                    .menu = std::move(menu),
                                    .menu_on_left_click = false});
  TOOLKIT_TRY(icon);
  // Replacing the record's handle releases the one it held, if any.
  app.state<TrayState>()->icon.set(*icon);
  return {};
}

toolkit::Result<void> set_up_tray(toolkit::App& app) {
  auto menu = build_tray_menu(app);
  TOOLKIT_TRY(menu);
  if (auto icon = build_tray_icon(app, menu->menu); !icon)
    return icon;
  // The handler captures its own shared pointer to the check entry, which keeps the entry alive
  // after the local TrayMenu is gone.
  app.on_menu_event([autostart = menu->autostart](toolkit::App& app, const std::string& id) {
    on_menu_event(app, id, *autostart);
  });
  app.on_tray_event(on_tray_icon_event);
  app.on_tray_host_change(on_tray_host_changed);
  // Covers the host as it is now: a desktop already without one gets its hidden window minimised
  // here, with no change event needed.
  on_tray_host_changed(app, app.tray_host());
  return {};
}

void on_tray_host_changed(toolkit::App& app, toolkit::TrayHost host) {
  // Recorded before the early return, so a host that appears is noted too.
  app.state<TrayState>()->host.set(host);
  if (host != toolkit::TrayHost::Absent)
    return;
  auto window = app.window(kMainWindowLabel);
  // A window that cannot say whether it is visible is left as it is.
  if (window && !window->is_visible().value_or(true))
    (void)window->minimize();
}

}  // namespace zelvar
