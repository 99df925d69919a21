#include "window/menu_actions.h"

#include "updates/actions.h"
#include "window/main_window.h"
#include "window/page_recovery.h"

namespace zelvar {

void on_menu_event(toolkit::App& app, const std::string& id, toolkit::MenuItem& autostart) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "dashboard") {
    navigate_main_window(app, "/dashboard");
  } else if (id == "calendar") {
    navigate_main_window(app, "/calendar");
  } else if (id == "tasks") {
    navigate_main_window(app, "/tasks");
  } else if (id == "autostart") {
    if (auto manager = login_item_manager(app))
      toggle_login_start(login_item_control(manager), autostart);
  } else if (id == "update") {
    start_manual_update_check(app);
  } else if (id == "quit") {
    // Typed work in the page is not thrown away: the page is asked first, and the pending
    // update is installed only when the quit goes ahead.
    quit_when_page_agrees(app, [&app] { quit_from_tray(app); });
  }
}

void on_tray_icon_event(toolkit::App& app, const toolkit::TrayIconEvent& event) {
  if (event.kind == toolkit::TrayIconEvent::Kind::Click &&
      event.button == toolkit::MouseButton::Left &&
      event.button_state == toolkit::ButtonState::Up) {
    show_main_window(app);
  }
}

void toggle_login_start(const LoginItemControl& login_item, toolkit::MenuItem& autostart) {
  // A failed question counts as "not registered", so the toggle then tries to register.
  bool registered = login_item.is_registered().value_or(false);
  // Either operation may fail; the tick below shows what came of it.
  (void)(registered ? login_item.unregister_item() : login_item.register_item());
  bool now = login_item.is_registered().value_or(false);
  // A refused tick leaves the entry as the menu had it; nothing more can be done from here.
  (void)autostart.set_checked(now);
}

}  // namespace zelvar
