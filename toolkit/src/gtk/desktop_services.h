#pragma once

// The opener of the GTK backend, and the notifier it has before the display opens. The tray,
// menus, notifications and the launcher badge are the D-Bus objects of toolkit/src/dbus.

#include <memory>
#include <string>
#include <vector>

#include "toolkit/notifier.h"

namespace toolkit {

// Answers every notification with an error: the notifier of a backend whose display is not
// open yet, before the desktop services exist.
class UnavailableNotifier final : public Notifier {
 public:
  void show(const Notification& notification, std::function<void(Result<void>)> done) override;
};

// Hands addresses to the desktop's default application through GIO, without a shell.
class GioOpener final : public Opener {
 public:
  [[nodiscard]] Result<void> open_url(const std::string& url) override;
  [[nodiscard]] bool opening_runs_code(const std::string& path) override;
};

}  // namespace toolkit
