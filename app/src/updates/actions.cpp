#include "updates/actions.h"

#include "updates/pending.h"
#include "updates/update_check.h"

namespace zelvar {

void start_manual_update_check(toolkit::App& app) {
  app.spawn([&app] { check_for_update(app, CheckTrigger::Manual); });
}

void quit_from_tray(toolkit::App& app) {
  // An installed update restarts the program instead of ending it.
  if (install_pending_update(app) == InstallOutcome::Restarting)
    return;
  app.exit(0);
}

}  // namespace zelvar
