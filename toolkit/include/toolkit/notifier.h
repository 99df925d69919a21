#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/thread_check.h"

namespace toolkit {

// The action a notification server reports when the notification itself is clicked.
inline constexpr const char* kDefaultNotificationAction = "default";

struct NotificationAction {
  std::string id;
  std::string label;
};

struct Notification {
  std::string title;
  std::string body;
  // Buttons shown with the notification, besides the click on the notification itself.
  std::vector<NotificationAction> actions;
  // Runs on the main thread with the chosen action's id, or kDefaultNotificationAction for a
  // click on the notification. When empty, the notifier's default activation runs instead.
  std::function<void(const std::string& action)> on_action;
  // Names the notification for `Notifier::withdraw`; empty: it is never withdrawn.
  std::string tag;
};

// The desktop notification service. `show` never blocks: `done` runs later on the main thread
// with the service's answer.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const Notification& notification, std::function<void(Result<void>)> done) = 0;
  // Takes the notification shown with `tag` off the desktop, also when the service has not
  // answered its showing yet. Nothing happens for a tag the notifier does not know, or when the
  // service is gone. A notifier that cannot withdraw leaves notifications to the user.
  virtual void withdraw(const std::string& tag) { (void)tag; }

  // What a click on a notification without an `on_action` of its own does (bring the
  // program's window forward, say). Main thread only.
  void set_default_activation(std::function<void()> activation) {
    thread_.check("Notifier::set_default_activation");
    default_activation_ = std::move(activation);
  }
  // Runs the default activation: for a notification with actions of its own whose click on the
  // notification itself does what any other's does. Main thread only.
  void activate_default() const {
    thread_.check("Notifier::activate_default");
    if (default_activation_)
      default_activation_();
  }

 protected:
  // Hands the notifier to the calling thread, for a backend whose main loop runs on another
  // thread than the one that made it; only before the loop's thread can reach the notifier.
  void bind_to_this_thread() { thread_.bind_to_this_thread(); }

  // The handler a shown notification gets: its own, or the default activation for a click.
  std::function<void(const std::string&)> action_handler(const Notification& notification) const {
    if (notification.on_action)
      return notification.on_action;
    if (!default_activation_)
      return {};
    return [activation = default_activation_](const std::string& action) {
      if (action == kDefaultNotificationAction)
        activation();
    };
  }

 private:
  ThreadChecker thread_;  // the main thread: the one that made the notifier, or the one bound
  std::function<void()> default_activation_;
};

// Opens an address in the user's default application for its scheme, without waiting for it.
class Opener {
 public:
  virtual ~Opener() = default;
  [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
  // Whether opening the local file at `path` with its default application would run what the
  // file holds: a program, a script, a desktop entry, an installer or a package, as the desktop
  // reads the file's type, or any file whose default application is one that runs programs.
  // True when the file cannot be looked at.
  [[nodiscard]] virtual bool opening_runs_code(const std::string& path) = 0;
};

}  // namespace toolkit
