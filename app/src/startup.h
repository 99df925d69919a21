#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/single_instance.h"
#include "toolkit/app.h"

namespace zelvar {

// The builder with the six facilities, the three shared records and the handlers, in order.
// Only tests pass a folder of their own for the instance socket.
toolkit::Builder make_builder(SingleInstanceSettings single_instance = {});

// Handlers of the run loop. A close of the main window hides it into the tray when a tray
// host shows the icon (`tray_host`), and otherwise minimises it to the task bar.
void on_window_event(toolkit::Window& window, const toolkit::WindowEvent& event,
                     toolkit::TrayHost tray_host);
void on_run_event(toolkit::App& app, const toolkit::RunEvent& event);
[[nodiscard]] toolkit::Result<void> set_up(toolkit::App& app);

// Builds the shell (context, facilities, backend) or ends the process with the start-up
// error text and abort.
std::unique_ptr<toolkit::App> build_or_abort(toolkit::Builder builder,
                                             toolkit::Result<toolkit::Context> context,
                                             std::unique_ptr<toolkit::Backend> backend,
                                             std::vector<std::string> args);

}  // namespace zelvar
