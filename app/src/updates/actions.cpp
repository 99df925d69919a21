#include "updates/actions.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

#include "program/user_notice.h"
#include "updates/pending.h"
#include "updates/update_check.h"

namespace zelvar {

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
