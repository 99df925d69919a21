#include "startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/commands.h"
#include "program/records.h"
#include "shell/desktop_integration.h"
#include "shell/login_item.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"
#include "toolkit/facilities.h"
#include "updates/actions.h"
#include "updates/install.h"
#include "updates/pending_update.h"
#include "updates/periodic_check.h"
#include "updates/updater.h"
#include "window/main_window.h"
#include "window/page_recovery.h"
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
  auto tray = std::make_shared<TrayState>();
  builder.manage(tray)
      .manage(std::make_shared<PageRecovery>())
      .manage(std::make_shared<PendingUpdate>())
      .manage(std::make_shared<UpdateItem>());
  builder.command_handler(handle_command)
      .setup(set_up)
      .window_event_handler([tray](toolkit::Window& window, const toolkit::WindowEvent& event) {
        on_window_event(window, event, tray->host.get());
      });
  builder.restart_failure_handler(on_restart_failed);
  return builder;
}

void on_window_event(toolkit::Window& window, const toolkit::WindowEvent& event,
                     toolkit::TrayHost tray_host) {
  if (event.kind != toolkit::WindowEventKind::CloseRequested)
    return;
  if (window.label() != kMainWindowLabel)
    return;
  if (event.cancel)
    event.cancel->cancel();
  // Failure is harmless: the close was already cancelled, the window just stays.
  if (tray_host == toolkit::TrayHost::Present) {
    (void)window.hide();
  } else {
    // No tray to come back from (or none known yet): the task bar keeps the window in reach.
    (void)window.minimize();
  }
}

void on_run_event(toolkit::App& app, const toolkit::RunEvent& event) {
  if (event.kind == toolkit::RunEventKind::Reopen)
    show_main_window(app);
  if (event.kind == toolkit::RunEventKind::WindowEvent && event.window_label == kMainWindowLabel)
    on_main_page_event(app, event.window_event);
}

namespace {

// A bundle the user unpacked makes itself known to the desktop (menu entry and icons) at every
// start, the first start after an update included. The files are compared before anything is
// written, so a usual start writes nothing; it runs off the main thread all the same. A copy
// installed for every user is the system's business.
void integrate_bundle_with_desktop(toolkit::App& app) {
  auto bundle = bundle_of(app.executable_path());
  if (!bundle || access(bundle->parent_path().c_str(), W_OK) != 0)
    return;
  app.spawn([bundle = *bundle] {
    auto places = desktop_places();
    auto done = places ? integrate_bundle(bundle, *places)
                       : toolkit::Result<DesktopIntegration>(std::unexpected(places.error()));
    if (!done) {
      std::fprintf(stderr, "Zelvar: cannot add the program to the desktop: %s\n",
                   done.error().message.c_str());
      return;
    }
    if (!done->written.empty())
      refresh_desktop_caches(*places);
  });
}

}  // namespace

toolkit::Result<void> set_up(toolkit::App& app) {
  TOOLKIT_TRY(create_main_window(app));
  TOOLKIT_TRY(set_up_tray(app));
  start_periodic_update_task(app);
  integrate_bundle_with_desktop(app);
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
