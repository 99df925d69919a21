#pragma once

#include <functional>
#include <string>

#include "toolkit/app.h"

namespace zelvar {

// Shows one of the program's own notifications, exactly as given; a failure is ignored.
// `answered`, when given, runs on the main thread once the notification service has answered
// (or could not be reached), for a caller that must not end the process before.
void notify_user(toolkit::App& app, const std::string& title, const std::string& body,
                 std::function<void()> answered = {});

}  // namespace zelvar
