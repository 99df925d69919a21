#include "updates/actions.h"

namespace zelvar {

void start_manual_update_check(toolkit::App& app) {
  // FIXME: the update check is not built yet; the entry does nothing until it is.
  (void)app;
}

void quit_from_tray(toolkit::App& app) {
  app.exit(0);
}

}  // namespace zelvar
