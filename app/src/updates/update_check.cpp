#include "updates/update_check.h"

#include <fmt/format.h>

#include "program/records.h"
#include "program/user_notice.h"
#include "toolkit/thread_check.h"
#include "updates/actions.h"
#include "updates/build_target.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/pending.h"
#include "updates/pending_update.h"
#include "updates/periodic_check.h"
#include "updates/self_update.h"
#include "updates/trial.h"
#include "updates/tuning.h"

namespace zelvar {

namespace {

// Whether the user sees the main window: shown, and not minimised to the task bar (which the
// desktop still calls visible) nor hidden in the tray. Asked on the main thread, which owns the
// window; a failed question counts as not seen.
bool main_window_in_view(toolkit::App& app) {
  bool in_view = false;
  app.post_and_wait([&app, &in_view] {
    if (auto window = app.window(kMainWindowLabel)) {
      auto visible = window->is_visible();
      auto minimized = window->is_minimized();
      in_view = visible && *visible && minimized && !*minimized;
    }
  });
  return in_view;
}

}  // namespace

toolkit::Result<PreparedCheck> prepare_update_check(toolkit::App& app) {
  const auto& context = app.context();
  auto settings =
      read_updater_settings(context.facility_settings.value("updater", nlohmann::json()));
  TOOLKIT_TRY(settings);
  if (settings->endpoints.empty())
    return toolkit::fail("Updater does not have any endpoints set.");
  auto tuning = updater_tuning(app);
  CheckEnvironment environment{
      .current_version = context.version,
      .user_agent = context.product_name + "/" + context.version_text,
      .target = std::string(build_target()),
      .arch = std::string(build_arch()),
      .bundle_type = bundle_type(),
      .platform_keys = platform_keys(),
      .transfer = {.accept_invalid_certs = settings->dangerous_accept_invalid_certs,
                   .accept_invalid_hostnames = settings->dangerous_accept_invalid_hostnames,
                   .allow_insecure_transport = settings->dangerous_insecure_transport_protocol,
                   .ca_file = tuning.ca_file,
                   .low_speed_time = tuning.low_speed_time},
  };
  // A transfer still running when the program ends stops with the periodic task.
  if (auto control = app.state<PeriodicCheckControl>())
    environment.transfer.stop = control->stop.get_token();
  return PreparedCheck{.settings = std::move(*settings), .environment = std::move(environment)};
}

void check_for_update(toolkit::App& app, CheckTrigger trigger) {
  // It waits for the network and for the main thread: it must run on a worker.
  if (app.is_main_thread())
    toolkit::fail_thread_check("the update check called on the main thread");
  const bool manual = trigger == CheckTrigger::Manual;

  // A copy that the system's package manager updates asks no server and downloads nothing.
  auto bundle = self_updating_bundle(app);
  if (!bundle) {
    if (manual)
      notify_user(app, "Mise à jour impossible", bundle.error().message + ".");
    return;
  }

  // 1. While an update waits, a manual check installs it and an automatic one does nothing.
  if (app.state<PendingUpdate>()->update.get()) {
    if (manual)
      (void)install_pending_update(app);  // it reports its own failure
    return;
  }

  // 2-3. Ask the update server.
  auto prepared = prepare_update_check(app);
  auto found = prepared ? check_for_release(prepared->settings, prepared->environment)
                        : std::unexpected(prepared.error());
  if (!found) {
    if (manual)
      notify_user(app, "Vérification impossible",
                  fmt::format("Impossible de joindre le serveur des mises à jour ({}).",
                              found.error().message));
    return;
  }
  // A version that could not start here and was rolled back is not installed again; the user
  // who asks is told why rather than that nothing newer exists.
  if (*found && refused_version(*bundle) == (**found).version) {
    if (manual)
      notify_user(app, "Mise à jour écartée",
                  fmt::format("Zelvar {} n'a pas pu démarrer et ne sera pas réinstallée. Vous "
                              "utilisez la version {}.",
                              (**found).version, app.context().version_text));
    return;
  }
  if (!*found) {
    if (manual)
      notify_user(app, "Zelvar est à jour",
                  fmt::format("Vous avez la dernière version ({}).", app.context().version_text));
    return;
  }
  UpdateDescriptor update = std::move(**found);
  const std::string version = update.version;

  // 4. Download and verify; nothing is kept after a failure.
  auto package = download_package(update, bundle->parent_path());
  if (!package) {
    if (manual)
      notify_user(app, "Téléchargement interrompu",
                  fmt::format("La mise à jour {} n'a pas pu être téléchargée ({}).", version,
                              package.error().message));
    return;
  }

  // 5. Keep it pending, replacing an earlier one.
  store_pending_update(app, {.update = std::move(update), .package = std::move(*package)});

  // 6. Announce it while the user looks at the window; otherwise install it now.
  if (!manual && main_window_in_view(app)) {
    relabel_update_item(app, version);
    announce_pending_update(app, version);
    return;
  }
  (void)install_pending_update(app);  // a restart, or its own failure message
}

}  // namespace zelvar
