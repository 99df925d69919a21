// A stand-in for the program, for tests that need a process of their own:
//   update_probe install <package> <bundle>
//       installs the package over the bundle (a test kills it part-way);
//   <bundle>/bin/zelvar [args...]
//       copied into a bundle: the program on the headless backend, with the updater settings
//       of ZELVAR_PROBE_UPDATER and its instance socket in ZELVAR_PROBE_FOLDER; its first
//       automatic check comes at once, and a restart executes the bundle's bin/zelvar again.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"
#include "headless_backend.h"
#include "startup.h"
#include "updates/install.h"
#include "updates/tuning.h"
#include "window/main_window.h"

namespace {

int install(const std::string& package_path, const std::string& bundle) {
  std::ifstream in(package_path, std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  auto installed = zelvar::install_package(package, bundle);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 4 && args[1] == "install")
    return install(args[2], args[3]);

  const char* updater = std::getenv("ZELVAR_PROBE_UPDATER");
  const char* folder = std::getenv("ZELVAR_PROBE_FOLDER");
  if (!updater || !folder) {
    std::fprintf(stderr, "update_probe: ZELVAR_PROBE_UPDATER and ZELVAR_PROBE_FOLDER are needed\n");
    return 2;
  }
  auto context = zelvar::make_context(zelvar::embedded_sources());
  if (context)
    context->facility_settings["updater"] = nlohmann::json::parse(updater);
  auto builder = zelvar::make_builder({.folder = folder});
  builder.manage(std::make_shared<zelvar::UpdaterTuning>(
      zelvar::UpdaterTuning{.first_delay = std::chrono::seconds(0)}));
  auto app = zelvar::build_or_abort(std::move(builder), std::move(context),
                                    std::make_unique<toolkit::HeadlessBackend>(), args);
  // With no stored window state the window comes up at its creation; hidden, the first
  // automatic check installs at once instead of announcing.
  app->post([&app] {
    if (auto window = app->window(zelvar::kMainWindowLabel))
      (void)window->hide();  // if it stays up, the test waiting for the restart fails
  });
  app->run(zelvar::on_run_event);
}
