#pragma once

#include <string>

#include "toolkit/app.h"
#include "updates/pending_update.h"

namespace zelvar {

// Puts the update in `PendingUpdate`, replacing whatever it held.
void store_pending_update(toolkit::App& app, DownloadedUpdate update);

// Relabels the tray's update entry "Installer la mise à jour {version} et redémarrer" on the
// main thread and waits for it; a failure or a missing entry changes nothing. Call it from a
// worker thread.
void relabel_update_item(toolkit::App& app, const std::string& version);

enum class InstallOutcome { NothingPending, Restarting, Failed };

// Takes the pending update out, checks its signature again, installs it and asks for a restart
// (the run loop ends with the restart code and the program starts again). A failure is shown as
// "Mise à jour impossible" and the update is dropped; `reported`, when given, runs on the main
// thread once the notification service has answered. Runs on the caller's thread: a worker for
// a check, the main thread for the tray's "quit".
InstallOutcome install_pending_update(toolkit::App& app, std::function<void()> reported = {});

}  // namespace zelvar
