#include "updates/actions.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

#include "program/records.h"
#include "program/user_notice.h"
#include "updates/pending.h"
#include "updates/update_check.h"

namespace zelvar {

namespace {

constexpr const char* kInstallAction = "install";

}  // namespace

bool tray_shows_icon(toolkit::App& app) {
  auto tray = app.state<TrayState>();
  return tray && tray->host.get() == toolkit::TrayHost::Present;
}

void announce_pending_update(toolkit::App& app, const std::string& version) {
  auto title = fmt::format("Zelvar {} est prête", version);
  if (tray_shows_icon(app)) {
    notify_user(app, title,
                "Elle s'installera quand vous quitterez Zelvar, ou tout de suite depuis le menu "
                "de l'icône près de l'horloge.");
    return;
  }
  app.run_on_main([&app, title] {
    auto on_action = [&app](const std::string& action) {
      if (action == kInstallAction) {
        start_manual_update_check(app);  // installs the pending update, as the tray's entry does
      } else if (action == toolkit::kDefaultNotificationAction) {
        app.notifier().activate_default();
      }
    };
    app.notifier().show({.title = title,
                         .body = "Elle s'installera quand vous quitterez Zelvar.",
                         .actions = {{.id = kInstallAction, .label = "Installer et redémarrer"}},
                         .on_action = on_action},
                        [](toolkit::Result<void>) {
                          // Without a notification service the quit still installs it.
                        });
  });
}

bool is_quit_key(const toolkit::Shortcut& key) {
  return key.name == "q" && key.control && !key.shift && !key.alt;
}

void start_manual_update_check(toolkit::App& app) {
  app.spawn([&app] { check_for_update(app, CheckTrigger::Manual); });
}

void quit_from_tray(toolkit::App& app) {
  // Asks for the exit once, whichever of the two below comes first; the other finds it done and
  // touches nothing, so it may come after the program has ended.
  auto exit_once = std::make_shared<std::once_flag>();
  auto exit_now = [&app, exit_once] { std::call_once(*exit_once, [&app] { app.exit(0); }); };

  switch (install_pending_update(app, exit_now)) {
    case InstallOutcome::Restarting:
      return;  // an installed update restarts the program instead of ending it
    case InstallOutcome::NothingPending:
      exit_now();
      return;
    case InstallOutcome::Failed:
      // The failure message is a D-Bus call that the run loop sends: end once the notification
      // service has answered, or after a short wait when it does not.
      std::thread([exit_now] {
        std::this_thread::sleep_for(toolkit::kLastMessageWait);
        exit_now();
      }).detach();
      return;
  }
}

void on_restart_failed(toolkit::App& app, const toolkit::Error& error,
                       std::function<void()> finished) {
  notify_user(app, "Redémarrage impossible",
              fmt::format("Zelvar n'a pas pu redémarrer ({}). Relancez Zelvar pour continuer.",
                          error.message),
              std::move(finished));
}

}  // namespace zelvar
