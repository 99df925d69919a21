#include "program/user_notice.h"

namespace zelvar {

void notify_user(toolkit::App& app, const std::string& title, const std::string& body,
                 std::function<void()> answered) {
  app.run_on_main([&app, title, body, answered = std::move(answered)] {
    // The program's own messages have no one to report a failure to.
    app.notifier().show({.title = title, .body = body}, [answered](toolkit::Result<void>) {
      if (answered)
        answered();
    });
  });
}

}  // namespace zelvar
