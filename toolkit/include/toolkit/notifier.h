#pragma once

#include <functional>
#include <string>

#include "toolkit/error.h"

namespace toolkit {

struct Notification {
  std::string title;
  std::string body;
};

// The desktop notification service. `show` never blocks: `done` runs later on the main thread
// with the service's answer.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const Notification& notification, std::function<void(Result<void>)> done) = 0;
};

// Opens an address in the user's default application for its scheme, without waiting for it.
class Opener {
 public:
  virtual ~Opener() = default;
  [[nodiscard]] virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace toolkit
