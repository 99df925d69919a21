#pragma once

#include <functional>
#include <map>
#include <string>

#include "toolkit/bridge.h"
#include "toolkit/error.h"
#include "toolkit/events.h"
#include "toolkit/window.h"

namespace toolkit {

class App;

// A facility is a plain record of hooks, registered in order; each hook may be empty.
struct Facility {
  std::string name;
  // The namespace of its page operations, called as "<page_namespace>.<operation>".
  std::string page_namespace;
  // Runs while the shell is built, before the display opens, in registration order.
  // An error is a build failure. A hook may end the process (a hand-over to a running instance).
  std::function<Result<void>(App&)> init;
  // Sees every run event before the program's run-event handler.
  std::function<void(App&, const RunEvent&)> on_run_event;
  // Runs while a window is being created, before its creation returns.
  std::function<void(App&, Window&)> on_window_ready;
  // Sees every window event before the program's window-event handlers.
  std::function<void(App&, Window&, const WindowEvent&)> on_window_event;
  // Added to every page after the core bridge script; adds the facility's namespace. It names
  // the page global as @PAGE_GLOBAL@, which is replaced by the context's `page_global`.
  std::string page_script;
  // Page operations by operation name.
  std::map<std::string, CommandHandler> operations;
};

}  // namespace toolkit
