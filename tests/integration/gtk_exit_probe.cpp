// A small program on the GTK backend for the exit tests: it shows a window, then ends as its
// first argument says, and notes each start and each run of the exit hooks in a log file.
//
//   gtk_exit_probe exit:CODE LOG   asks for exit code CODE once the window is up
//   gtk_exit_probe wait LOG        waits for a signal or Ctrl+Q ("ready" in the log)
//   gtk_exit_probe restart LOG     asks for a restart once, then ends with 0

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "toolkit/app.h"
#include "toolkit/platform.h"

namespace {

void note(const std::string& log, const std::string& line) {
  std::ofstream(log, std::ios::app) << line << std::endl;
}

int count_starts(const std::string& log) {
  std::ifstream in(log);
  int starts = 0;
  for (std::string line; std::getline(in, line);)
    starts += line.starts_with("start ") ? 1 : 0;
  return starts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 64;
  std::string mode = argv[1];
  std::string log = argv[2];
  note(log, "start " + std::to_string(getpid()));

  toolkit::Builder builder;
  builder.facility(toolkit::Facility{
      .name = "probe",
      .on_run_event =
          [log](toolkit::App&, const toolkit::RunEvent& event) {
            if (event.kind == toolkit::RunEventKind::Exit)
              note(log, "exit-hook");
          },
  });
  builder.setup([mode, log](toolkit::App& app) -> toolkit::Result<void> {
    auto window = app.create_window(toolkit::WindowConfig{
        .label = "main",
        .url = "about:blank",
        .title = "Exit probe",
        .inner_size = {640, 480},
        .centered = true,
        .visible = true,
    });
    TOOLKIT_TRY(window);
    if (mode.starts_with("exit:")) {
      app.exit(std::stoi(mode.substr(5)));
    } else if (mode == "restart") {
      app.exit(count_starts(log) == 1 ? toolkit::kRestartExitCode : 0);
    } else {
      note(log, "ready");
    }
    return {};
  });
  toolkit::Context context;
  context.product_name = "Exit Probe";
  context.package_name = "gtk-exit-probe";
  auto app = builder.build(std::move(context), toolkit::make_platform_backend(),
                           std::vector<std::string>(argv, argv + argc));
  if (!app)
    return 70;
  (*app)->run([](toolkit::App&, const toolkit::RunEvent&) {});
}
