#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/commands.h"
#include "records.h"
#include "shell/login_item.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"
#include "toolkit/facilities.h"
#include "updates/periodic_check.h"
#include "updates/updater.h"
#include "window/main_window.h"
#include "window/tray.h"

namespace zelvar {

toolkit::Builder make_builder(SingleInstanceSettings single_instance) {
  toolkit::Builder builder;
  builder
      .facility(single_instance_facility(
          [](toolkit::App& app, const LaunchMessage& launch) {
            show_main_window(app, launch.activation_token);
          },
          std::move(single_instance)))
      .facility(window_state_facility())
      .facility(toolkit::notification_facility())
      .facility(toolkit::opener_facility())
      .facility(login_item_facility())
      .facility(updater_facility());
  builder.manage(std::make_shared<TrayState>())
      .manage(std::make_shared<PendingUpdate>())
      .manage(std::make_shared<UpdateItem>());
  builder.command_handler(handle_command).setup(set_up).window_event_handler(on_window_event);
  return builder;
}

void on_window_event(toolkit::Window& window, const toolkit::WindowEvent& event) {
  if (event.kind != toolkit::WindowEventKind::CloseRequested)
    return;
  if (window.label() != kMainWindowLabel)
    return;
  if (event.cancel)
    event.cancel->cancel();
  // Failure to hide is harmless: the close was already cancelled, the window just stays.
  (void)window.hide();
}

void on_run_event(toolkit::App& app, const toolkit::RunEvent& event) {
  if (event.kind == toolkit::RunEventKind::Reopen)
    show_main_window(app);
}

toolkit::Result<void> set_up(toolkit::App& app) {
  if (auto created = create_main_window(app); !created)
    return created;
  if (auto tray = set_up_tray(app); !tray)
    return tray;
  start_periodic_update_task(app);
  return {};
}

std::unique_ptr<toolkit::App> build_or_abort(toolkit::Builder builder,
                                             toolkit::Result<toolkit::Context> context,
                                             std::unique_ptr<toolkit::Backend> backend,
                                             std::vector<std::string> args) {
  toolkit::Result<std::unique_ptr<toolkit::App>> app =
      context ? builder.build(std::move(*context), std::move(backend), std::move(args))
              : std::unexpected(context.error());
  if (!app) {
    std::fprintf(stderr, "erreur au démarrage de Zelvar: %s\n", app.error().message.c_str());
    std::fflush(stderr);
    std::abort();
  }
  return std::move(*app);
}

}  // namespace zelvar
