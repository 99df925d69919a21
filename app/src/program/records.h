#pragma once

#include <memory>
#include <optional>

#include "toolkit/menu.h"
#include "toolkit/state.h"
#include "toolkit/tray.h"

namespace zelvar {

// The label of the one window that shows the hosted application.
inline constexpr const char* kMainWindowLabel = "main";

// The tray icon, once the set-up step has made it, and whether the desktop shows it.
struct TrayState {
  toolkit::Guarded<std::shared_ptr<toolkit::TrayIcon>> icon;
  // As last heard from the desktop; Unknown until it has answered, at start.
  toolkit::Guarded<toolkit::TrayHost> host;
};

// The tray menu's "update" entry, relabelled when an update is waiting.
struct UpdateItem {
  toolkit::Guarded<std::shared_ptr<toolkit::MenuItem>> item;
};

}  // namespace zelvar
