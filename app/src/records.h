#pragma once

#include <memory>
#include <optional>

#include "toolkit/menu.h"
#include "toolkit/state.h"
#include "toolkit/tray.h"
#include "updates/pending_update.h"

namespace zelvar {

// The tray icon, once the set-up step has made it, and whether the desktop shows it.
struct TrayState {
  toolkit::Guarded<std::shared_ptr<toolkit::TrayIcon>> icon;
  // As last heard from the desktop; Unknown until it has answered, at start.
  toolkit::Guarded<toolkit::TrayHost> host;
};

// At most one downloaded, signature-checked update waiting to be installed. Shared so that a
// look at it copies a pointer, not the package.
struct PendingUpdate {
  toolkit::Guarded<std::shared_ptr<const DownloadedUpdate>> update;
};

// The tray menu's "update" entry, relabelled when an update is waiting.
struct UpdateItem {
  toolkit::Guarded<std::shared_ptr<toolkit::MenuItem>> item;
};

}  // namespace zelvar
