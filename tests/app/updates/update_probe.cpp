// A stand-in for the program, for tests that need a process of their own:
//   update_probe install <package> <bundle>
//       installs the package over the bundle (a test kills it part-way);
//   <bundle>/bin/zelvar [args...]
//       copied into a bundle: the program, with the updater settings of ZELVAR_PROBE_UPDATER
//       and its instance socket in ZELVAR_PROBE_FOLDER; its first automatic check comes at
//       once, and a restart executes the bundle's bin/zelvar again. The bundle may hold
//         share/zelvar/probe-version   the version the program takes for its own;
//         share/zelvar/probe-crash     makes it abort right after start-up, as a version that
//                                      cannot start would.
//       The main window is hidden at once unless ZELVAR_PROBE_SHOW_WINDOW is set. With
//       ZELVAR_PROBE_REPORT set (headless only), the first notification shown is written to
//       that file as "title|body" and the program ends with code 0. ZELVAR_PROBE_CA_FILE names a
//       certificate the updater trusts besides the system's. With ZELVAR_PROBE_MANUAL set, a
//       manual check runs at once instead of the automatic one.
// Built twice: on the headless backend, and as update_desktop_probe on the real one.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program/context.h"
#include "program/records.h"
#include "startup.h"
#include "updates/install.h"
#include "updates/tuning.h"
#include "updates/update_check.h"
#include "window/main_window.h"
#ifdef ZELVAR_PROBE_DESKTOP
#include "toolkit/platform.h"
#else
#include "headless_backend.h"
#endif

namespace {

namespace fs = std::filesystem;

int install(const std::string& package_path, const std::string& bundle) {
  std::ifstream in(package_path, std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  // The lock file goes above the bundle's folder: this mode runs without a home of its own.
  auto installed =
      zelvar::install_package(package, bundle, fs::path(bundle).parent_path().parent_path());
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message.c_str());
    return 1;
  }
  return 0;
}

std::optional<std::string> bundle_file(const std::string& name) {
  std::error_code error;
  auto executable = fs::canonical("/proc/self/exe", error);
  std::ifstream in(executable.parent_path().parent_path() / "share" / "zelvar" / name);
  if (!in)
    return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  auto text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

#ifndef ZELVAR_PROBE_DESKTOP
// Waits for the first notification, writes it to `path` and ends the program.
void report_first_notification(toolkit::App& app, std::string path) {
  std::thread([&app, path] {
    for (;;) {
      std::optional<toolkit::Notification> first;
      app.post_and_wait([&] {
        auto& shown =
            static_cast<toolkit::HeadlessBackend&>(app.backend()).headless_notifier().shown;
        if (!shown.empty())
          first = shown.front();
      });
      if (first) {
        std::ofstream(path) << first->title << "|" << first->body;
        app.exit(0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
}
#endif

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
  if (context) {
    context->facility_settings["updater"] = nlohmann::json::parse(updater);
    if (auto version = bundle_file("probe-version")) {
      context->version = toolkit::parse_version(*version).value();
      context->version_text = *version;
    }
  }
  auto builder = zelvar::make_builder({.folder = folder});
  const bool manual = std::getenv("ZELVAR_PROBE_MANUAL") != nullptr;
  const char* ca_file = std::getenv("ZELVAR_PROBE_CA_FILE");
  builder.manage(std::make_shared<zelvar::UpdaterTuning>(
      zelvar::UpdaterTuning{.first_delay = manual ? std::chrono::hours(1) : std::chrono::seconds(0),
                            .ca_file = ca_file ? ca_file : ""}));
#ifdef ZELVAR_PROBE_DESKTOP
  auto backend = toolkit::make_platform_backend();
#else
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
#endif
  auto app =
      zelvar::build_or_abort(std::move(builder), std::move(context), std::move(backend), args);
  if (bundle_file("probe-crash"))
    std::abort();
  if (!std::getenv("ZELVAR_PROBE_SHOW_WINDOW")) {
    // With no stored window state the window comes up at its creation; hidden, the first
    // automatic check installs at once instead of announcing.
    app->post([&app] {
      if (auto window = app->window(zelvar::kMainWindowLabel))
        (void)window->hide();  // if it stays up, the test waiting for the restart fails
    });
  }
  if (manual)
    app->spawn([&app] { zelvar::check_for_update(*app, zelvar::CheckTrigger::Manual); });
#ifndef ZELVAR_PROBE_DESKTOP
  if (const char* report = std::getenv("ZELVAR_PROBE_REPORT"))
    report_first_notification(*app, report);
#endif
  app->run(zelvar::on_run_event);
}
