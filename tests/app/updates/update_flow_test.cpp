#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "startup.h"
#include "temporary_home.h"
#include "update_test_support.h"
#include "updates/actions.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/pending.h"
#include "updates/pending_update.h"
#include "updates/periodic_check.h"
#include "updates/self_update.h"
#include "updates/trial.h"
#include "updates/tuning.h"
#include "updates/update_check.h"
#include "watchdog.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::UpdateServer;
namespace fs = std::filesystem;

constexpr const char* kReadyBody =
    "Elle s'installera quand vous quitterez Zelvar, ou tout de suite depuis le menu de l'icône "
    "près de l'horloge.";

enum class MainWindow { Visible, Minimized, Hidden };

struct Program {
  std::unique_ptr<toolkit::App> app;
  MainWindow main_window = MainWindow::Visible;
  toolkit::HeadlessBackend* backend = nullptr;
  // The tray's update entry, as the set-up step stored it.
  std::shared_ptr<toolkit::MenuItem> update_item() const {
    return app->state<UpdateItem>()->item.get();
  }

  std::vector<toolkit::Notification> notifications() const {
    return backend->headless_notifier().shown;
  }
};

// The program on the headless backend, installed as a bundle in a temporary folder, with its
// own key pair and an update server on 127.0.0.1 that offers 1.0.2.
class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow()
      : key_(folder_.path() / "keys"),
        server_(folder_.path() / "server"),
        apps_(folder_.path() / "apps"),
        bundle_(testing::make_bundle(apps_, "old")) {
    package_ = testing::make_package(folder_.path(), "Zelvar-1.0.2", "new");
    publish("1.0.2", package_, key_.sign(package_, "timestamp:1\tversion:1.0.2"));
  }

  void publish(const std::string& version, const fs::path& package, const std::string& signature) {
    json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url("/p.tar.gz")}, {"signature", signature}}}}}};
    server_.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                        {"/p.tar.gz", {{"status", 200}, {"body_file", package.string()}}}});
  }

  Program start(MainWindow main_window, std::vector<std::string> args = {"zelvar"},
                std::string endpoint = "", std::string executable = "") {
    auto backend = std::make_unique<toolkit::HeadlessBackend>();
    auto* raw = backend.get();
    auto builder = make_builder({.folder = home_.root().string()});
    builder.manage(std::make_shared<UpdaterTuning>(UpdaterTuning{
        .first_delay = std::chrono::hours(1),  // the periodic task stays out of these tests
        .trial_period = trial_period_,
        .executable_path = executable.empty() ? (bundle_ / "bin" / "zelvar").string() : executable,
    }));
    json updater = updater_base_;
    updater["endpoints"] = {endpoint.empty() ? server_.url("/latest.json") : endpoint};
    updater["pubkey"] = key_.pubkey();
    updater["dangerousInsecureTransportProtocol"] = true;
    auto app =
        builder.build(testing::context_with_updater(updater), std::move(backend), std::move(args));
    if (!app) {
      ADD_FAILURE() << app.error().message;
      std::abort();
    }
    return Program{.app = std::move(*app), .main_window = main_window, .backend = raw};
  }

  // Runs the loop while `work` runs on a worker thread; `work` ends the loop itself (by an
  // exit, or by installing, which restarts). Returns the loop's exit code. The main window is
  // shown or hidden first (with nothing stored, the window state shows it at its creation).
  static int run_with_worker(Program& program, std::function<void(toolkit::App&)> work) {
    Watchdog watchdog;
    std::thread worker;
    auto& app = *program.app;
    app.post([&] {
      auto window = app.window(kMainWindowLabel);
      ASSERT_NE(window, nullptr);
      switch (program.main_window) {
        case MainWindow::Visible:
          ASSERT_TRUE(window->show());
          break;
        case MainWindow::Minimized:
          ASSERT_TRUE(window->minimize());  // in the task bar, which still counts as visible
          break;
        case MainWindow::Hidden:
          ASSERT_TRUE(window->hide());
          break;
      }
      worker = std::thread([&] { work(app); });
    });
    int code = app.run_until_exit(on_run_event);
    worker.join();
    return code;
  }

  // A check, then an exit with code 0 unless the check asked for a restart first.
  static int run_check(Program& program, CheckTrigger trigger) {
    return run_with_worker(program, [trigger](toolkit::App& app) {
      check_for_update(app, trigger);
      app.exit(0);  // queued after a restart request, so a restart wins
    });
  }

  std::string installed_marker() const {
    return testing::read_file(bundle_ / "share" / "zelvar" / "version.txt");
  }

  fs::path trial_record() const { return apps_ / ".Zelvar.update.json"; }

  // The updater settings that start() adds the endpoint, key and plain http to.
  json updater_base_ = json::object();
  std::chrono::steady_clock::duration trial_period_ = std::chrono::hours(1);
  TemporaryHome home_;  // also the instance-socket folder: no real instance is met
  TempDir folder_;
  testing::MinisignKey key_;
  UpdateServer server_;
  fs::path apps_;
  fs::path bundle_;
  fs::path package_;
};

TEST_F(UpdateFlow, AnAutomaticCheckWithTheWindowHiddenInstallsAndRestartsSilently) {
  auto program = start(MainWindow::Hidden, {"zelvar", "--minimized", "--extra"});
  EXPECT_EQ(run_check(program, CheckTrigger::Automatic), toolkit::kRestartExitCode);
  EXPECT_EQ(installed_marker(), "new");
  EXPECT_EQ(testing::read_file(bundle_ / "bin" / "zelvar"), "#!/bin/sh\necho new\n");
  auto leftovers = find_install_leftovers(bundle_);
  ASSERT_EQ(leftovers.size(), 1u);  // the previous version, kept while the new one is on trial
  EXPECT_EQ(testing::read_file(leftovers[0] / "share" / "zelvar" / "version.txt"), "old");
  auto trial = read_trial(bundle_);
  ASSERT_TRUE(trial && *trial);
  EXPECT_EQ((*trial)->state, UpdateTrial::State::Trying);
  EXPECT_EQ((*trial)->version, "1.0.2");
  EXPECT_EQ((*trial)->previous_version, "1.0.1");
  EXPECT_EQ((*trial)->previous_folder, leftovers[0].filename().string());
  EXPECT_EQ((*trial)->unconfirmed_starts, 0);
  EXPECT_TRUE(program.notifications().empty());
  EXPECT_EQ(program.update_item()->text(), "Rechercher les mises à jour");
  // The restart starts the same path again with the same arguments.
  EXPECT_EQ(program.app->args(), (std::vector<std::string>{"zelvar", "--minimized", "--extra"}));
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
  EXPECT_EQ(program.app->state<PendingUpdate>()->update.get(), nullptr);
}

// The user cannot see a window minimised to the task bar: nothing is announced to it.
TEST_F(UpdateFlow, AnAutomaticCheckWithTheWindowMinimisedInstallsAtOnce) {
  auto program = start(MainWindow::Minimized);
  EXPECT_EQ(run_check(program, CheckTrigger::Automatic), toolkit::kRestartExitCode);
  EXPECT_EQ(installed_marker(), "new");
  EXPECT_TRUE(program.notifications().empty());
}

// No tray host shows the icon: the announcement offers the installation itself, and a click on
// it brings the window forward as any other does.
TEST_F(UpdateFlow, WithoutATrayHostTheAnnouncementOffersTheInstallation) {
  auto program = start(MainWindow::Visible);
  auto* backend = program.backend;
  int code = run_with_worker(program, [&](toolkit::App& app) {
    app.post_and_wait([&] { backend->set_tray_host(toolkit::TrayHost::Absent); });
    check_for_update(app, CheckTrigger::Automatic);
    EXPECT_EQ(installed_marker(), "old");
    app.post([&] {
      auto window = backend->window(kMainWindowLabel);
      ASSERT_TRUE(window->minimize());
      backend->headless_notifier().invoke_action(0, toolkit::kDefaultNotificationAction);
      EXPECT_FALSE(window->state.minimized);
      ASSERT_EQ(backend->headless_notifier().shown.size(), 1u);
      auto& announced = backend->headless_notifier().shown[0];
      ASSERT_EQ(announced.actions.size(), 1u);
      EXPECT_EQ(announced.actions[0].label, "Installer et redémarrer");
      backend->headless_notifier().invoke_action(0, announced.actions[0].id);
    });
  });
  EXPECT_EQ(code, toolkit::kRestartExitCode);
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Zelvar 1.0.2 est prête");
  EXPECT_EQ(shown[0].body, "Elle s'installera quand vous quitterez Zelvar.");
  // Installed from the update already downloaded.
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
  EXPECT_EQ(installed_marker(), "new");
}

TEST_F(UpdateFlow, WithTheWindowVisibleItAnnouncesAndQuitInstalls) {
  auto program = start(MainWindow::Visible);
  size_t requests_after_announce = 0;
  int code = run_with_worker(program, [&](toolkit::App& app) {
    check_for_update(app, CheckTrigger::Automatic);
    requests_after_announce = server_.requests().size();
    // While the update waits, automatic checks make no request at all.
    check_for_update(app, CheckTrigger::Automatic);
    EXPECT_EQ(server_.requests().size(), requests_after_announce);
    EXPECT_EQ(installed_marker(), "old");
    app.post([&app] { quit_from_tray(app); });
  });
  EXPECT_EQ(code, toolkit::kRestartExitCode);
  EXPECT_EQ(requests_after_announce, 2u);
  EXPECT_EQ(program.update_item()->text(), "Installer la mise à jour 1.0.2 et redémarrer");
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Zelvar 1.0.2 est prête");
  EXPECT_EQ(shown[0].body, kReadyBody);
  EXPECT_EQ(installed_marker(), "new");
}

TEST_F(UpdateFlow, TheUpdateEntryInstallsAPendingUpdateWithoutDownloadingAgain) {
  auto program = start(MainWindow::Visible);
  int code = run_with_worker(program, [&](toolkit::App& app) {
    check_for_update(app, CheckTrigger::Automatic);  // announced, kept pending
    app.post([&app] { start_manual_update_check(app); });
  });
  EXPECT_EQ(code, toolkit::kRestartExitCode);
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
  EXPECT_EQ(installed_marker(), "new");
}

TEST_F(UpdateFlow, AManualCheckInstallsAtOnceEvenWithTheWindowVisible) {
  auto program = start(MainWindow::Visible);
  EXPECT_EQ(run_check(program, CheckTrigger::Manual), toolkit::kRestartExitCode);
  EXPECT_EQ(installed_marker(), "new");
  EXPECT_TRUE(program.notifications().empty());
  EXPECT_EQ(program.update_item()->text(), "Rechercher les mises à jour");
}

TEST_F(UpdateFlow, QuitWithNothingPendingEndsWithCodeZero) {
  auto program = start(MainWindow::Visible);
  program.app->post([&] { quit_from_tray(*program.app); });
  Watchdog watchdog;
  EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateFlow, APackageThatCannotBeUnpackedLeavesTheOldBundleAndSaysSo) {
  auto broken = folder_.path() / "broken.tar.gz";
  auto bytes = testing::read_file(package_);
  testing::write_file(broken, bytes.substr(0, bytes.size() / 2));
  publish("1.0.2", broken, key_.sign(broken, "version:1.0.2"));

  auto program = start(MainWindow::Hidden, {"zelvar", "--minimized"});
  EXPECT_EQ(run_check(program, CheckTrigger::Automatic), 0);
  EXPECT_EQ(installed_marker(), "old");
  EXPECT_EQ(testing::folder_names(apps_), std::vector<std::string>{"Zelvar"});
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Mise à jour impossible");
  EXPECT_TRUE(shown[0].body.starts_with("L'installation n'a pas pu démarrer ("));
  EXPECT_TRUE(shown[0].body.ends_with("). Nouvel essai plus tard."));
  EXPECT_EQ(program.app->state<PendingUpdate>()->update.get(), nullptr);
}

// A copy the system's package manager updates asks the server nothing: the manual check says
// so at once, the automatic one stays silent.
TEST_F(UpdateFlow, AProgramOutsideABundleAsksNothingAndSaysWhy) {
  for (auto trigger : {CheckTrigger::Automatic, CheckTrigger::Manual}) {
    auto program = start(MainWindow::Visible, {"zelvar"}, "", "/usr/bin/zelvar");
    EXPECT_EQ(run_check(program, trigger), 0);
    auto shown = program.notifications();
    if (trigger == CheckTrigger::Automatic) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Mise à jour impossible");
    EXPECT_EQ(shown[0].body,
              "Zelvar installé dans /usr/bin/zelvar se met à jour par le gestionnaire de paquets "
              "du système, pas de lui-même.");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(SelfUpdatingBundle, OnlyTheProgramsOwnBundleInAWritableFolderUpdatesItself) {
  TempDir folder;
  auto bundle = testing::make_bundle(folder.path() / "apps", "old");
  auto executable = (bundle / "bin" / "zelvar").string();
  const std::string system_text =
      " se met à jour par le gestionnaire de paquets du système, pas "
      "de lui-même";
  struct Row {
    std::string executable, bundle_type;
    bool updates_itself;
  };
  std::vector<Row> rows = {
      {executable, "app", true},
      {executable, "deb", false},  // the system package, wherever it put the files
      {executable, "rpm", false},
      {"/usr/bin/zelvar", "app", false},  // not in a bundle
      {"/usr/bin/zelvar", "deb", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.executable + " " + row.bundle_type);
    auto found = self_updating_bundle(row.executable, row.bundle_type);
    ASSERT_EQ(found.has_value(), row.updates_itself);
    if (found) {
      EXPECT_EQ(*found, bundle);
    } else {
      EXPECT_EQ(found.error().message, "Zelvar installé dans " + row.executable + system_text);
    }
  }

  // A folder the user cannot write (root writes everywhere, so only another user can see it).
  if (geteuid() == 0)
    return;
  fs::permissions(folder.path() / "apps", fs::perms::owner_write, fs::perm_options::remove);
  auto refused = self_updating_bundle(executable, "app");
  fs::permissions(folder.path() / "apps", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Zelvar installé dans " + executable + system_text);
}

TEST_F(UpdateFlow, TwoTriggersAtOnceInstallOnce) {
  auto program = start(MainWindow::Visible);
  std::vector<InstallOutcome> outcomes(2);
  int code = run_with_worker(program, [&](toolkit::App& app) {
    check_for_update(app, CheckTrigger::Automatic);  // announced, kept pending
    std::latch ready(2);
    std::jthread first([&] {
      ready.arrive_and_wait();
      outcomes[0] = install_pending_update(app);
    });
    std::jthread second([&] {
      ready.arrive_and_wait();
      outcomes[1] = install_pending_update(app);
    });
  });
  EXPECT_EQ(code, toolkit::kRestartExitCode);
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<InstallOutcome>{InstallOutcome::NothingPending,
                                                   InstallOutcome::Restarting}));
  EXPECT_EQ(installed_marker(), "new");
  ASSERT_EQ(program.notifications().size(), 1u);  // only the announcement
}

// What a manual check says in each case; an automatic check says nothing in the same cases.
TEST_F(UpdateFlow, ManualChecksReportEveryOutcome) {
  struct Row {
    std::string name;
    std::function<void()> arrange;
    std::string endpoint;
    std::string title;
    std::string body;  // a trailing "…" compares the start only
  };
  std::vector<Row> rows = {
      {"up to date", [&] { publish("1.0.1", package_, ""); }, "", "Zelvar est à jour",
       "Vous avez la dernière version (1.0.1)."},
      {"unreachable server", [] {}, "http://127.0.0.1:9/latest.json", "Vérification impossible",
       "Impossible de joindre le serveur des mises à jour (Could not connect to 127.0.0.1: "
       "Connection refused)."},
      {"failed download",
       [&] {
         publish("1.0.2", package_, key_.sign(package_, "version:1.0.2"));
         auto routes = json::parse(testing::read_file(folder_.path() / "server" / "routes.json"));
         routes.erase("/p.tar.gz");
         server_.set_routes(routes);
       },
       "", "Téléchargement interrompu",
       "La mise à jour 1.0.2 n'a pas pu être téléchargée (Download request failed with status: "
       "404 Not Found)."},
      {"bad signature",
       [&] {
         auto other = folder_.path() / "other.tar.gz";
         testing::write_file(other, "not the package");
         publish("1.0.2", package_, key_.sign(other, "version:1.0.2"));
       },
       "", "Téléchargement interrompu",
       "La mise à jour 1.0.2 n'a pas pu être téléchargée (The signature verification failed)."},
      {"offered as v1.0.2, signed for another version",
       [&] { publish("v1.0.2", package_, key_.sign(package_, "version:1.0.3")); }, "",
       "Téléchargement interrompu",
       "La mise à jour 1.0.2 n'a pas pu être téléchargée (The update was signed for version 1.0.3 "
       "but the update endpoint announced version 1.0.2. The endpoint response may have been "
       "tampered with to force installing a different release.)."},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    for (auto trigger : {CheckTrigger::Automatic, CheckTrigger::Manual}) {
      auto program = start(MainWindow::Hidden, {"zelvar", "--minimized"}, row.endpoint);
      EXPECT_EQ(run_check(program, trigger), 0);
      auto shown = program.notifications();
      if (trigger == CheckTrigger::Automatic) {
        EXPECT_TRUE(shown.empty());
        continue;
      }
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, row.title);
      if (row.body.ends_with("…")) {
        auto start = row.body.substr(0, row.body.size() - std::string("…").size());
        EXPECT_TRUE(shown[0].body.starts_with(start)) << shown[0].body;
        EXPECT_TRUE(shown[0].body.ends_with(").")) << shown[0].body;
      } else {
        EXPECT_EQ(shown[0].body, row.body);
      }
    }
    EXPECT_EQ(installed_marker(), "old");
  }
}

// Two checks that both download: the one that stores last is the one left pending, and each
// announces its own version.
TEST_F(UpdateFlow, TheLaterOfTwoDownloadsReplacesThePendingUpdate) {
  // The first check's package is held until the second check has stored its own.
  auto release_first = folder_.path() / "release-first";
  auto first_signature = key_.sign(package_, "version:1.0.2");
  json first = {
      {"version", "1.0.2"}, {"url", server_.url("/first.tar.gz")}, {"signature", first_signature}};
  server_.set_routes({{"/latest.json", {{"status", 200}, {"body", first.dump()}}},
                      {"/first.tar.gz",
                       {{"status", 200},
                        {"body_file", package_.string()},
                        {"wait_for_file", release_first.string()}}}});
  auto second_package = testing::make_package(folder_.path(), "Zelvar-1.0.3", "newer");
  json second = {{"version", "1.0.3"},
                 {"url", server_.url("/second.tar.gz")},
                 {"signature", key_.sign(second_package, "version:1.0.3")}};

  auto program = start(MainWindow::Visible);
  run_with_worker(program, [&](toolkit::App& app) {
    std::jthread earlier([&app] { check_for_update(app, CheckTrigger::Automatic); });
    Watchdog watchdog;
    while (server_.request_paths().size() < 2)  // the first package request is waiting
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto routes = json::parse(testing::read_file(folder_.path() / "server" / "routes.json"));
    routes["/latest.json"]["body"] = second.dump();
    routes["/second.tar.gz"] = {{"status", 200}, {"body_file", second_package.string()}};
    server_.set_routes(routes);
    check_for_update(app, CheckTrigger::Automatic);  // downloads, stores and announces 1.0.3
    EXPECT_EQ(app.state<PendingUpdate>()->update.get()->update.version, "1.0.3");
    testing::write_file(release_first, "");
    earlier.join();
    app.exit(0);
  });
  auto pending = program.app->state<PendingUpdate>()->update.get();
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->update.version, "1.0.2");
  EXPECT_EQ(pending->update.signature, first_signature);
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/first.tar.gz",
                                                               "/latest.json", "/second.tar.gz"}));
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Zelvar 1.0.3 est prête");
  EXPECT_EQ(shown[1].title, "Zelvar 1.0.2 est prête");
  EXPECT_EQ(program.update_item()->text(), "Installer la mise à jour 1.0.2 et redémarrer");
  EXPECT_EQ(installed_marker(), "old");
}

// The program's own configuration requires the signature to name the version it was made for:
// an old signature served again under a newer version number is refused.
TEST_F(UpdateFlow, TheProgramsSettingsRefuseASignatureWithoutAVersion) {
  auto context = make_context(embedded_sources());
  ASSERT_TRUE(context);
  updater_base_ = context->facility_settings["updater"];
  publish("1.0.2", package_, key_.sign(package_, "timestamp:1700000000\tfile:p.tar.gz"));
  auto program = start(MainWindow::Hidden, {"zelvar", "--minimized"});
  EXPECT_EQ(run_check(program, CheckTrigger::Manual), 0);
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Téléchargement interrompu");
  EXPECT_EQ(shown[0].body,
            "La mise à jour 1.0.2 n'a pas pu être téléchargée (The update signature does not "
            "specify the version it was signed for, which `requireSignedVersion` requires. "
            "Re-sign and re-publish this release, or disable `requireSignedVersion`.).");
  EXPECT_EQ(installed_marker(), "old");
}

// The program's own schedule, as set-up starts it: the first check 20 seconds after set-up,
// then 6 hours after each check.
TEST(PeriodicTiming, TheProgramChecksAfterTwentySecondsThenEverySixHours) {
  TemporaryHome home;
  auto app = make_builder({.folder = home.root().string()})
                 .build(testing::context_with_updater(
                            {{"endpoints", {"https://example.org/latest.json"}}, {"pubkey", "k"}}),
                        std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
  ASSERT_TRUE(app) << app.error().message;
  auto timing = periodic_timing(**app);
  EXPECT_EQ(timing.first_delay, std::chrono::seconds(20));
  EXPECT_EQ(timing.interval, std::chrono::seconds(21600));
}

TEST_F(UpdateFlow, ThePeriodicTaskWaitsAfterEachCheckEnds) {
  server_.set_routes({{"/latest.json", {{"status", 204}, {"delay", 0.3}}}});
  auto program = start(MainWindow::Visible);
  auto started = std::chrono::steady_clock::now();
  run_with_worker(program, [&](toolkit::App& app) {
    std::jthread task([&](std::stop_token stop) {
      run_periodic_checks(app,
                          {.first_delay = std::chrono::milliseconds(300),
                           .interval = std::chrono::milliseconds(400)},
                          stop);
    });
    while (server_.requests().size() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    task.request_stop();
    task.join();
    app.exit(0);
  });
  auto requests = server_.requests();
  ASSERT_GE(requests.size(), 3u);
  double start = std::chrono::duration<double>(started.time_since_epoch()).count();
  std::vector<double> times;
  for (auto& request : requests)
    times.push_back(request["time"].get<double>());
  // Lower bounds only: the first check after the first delay, each next one an interval after
  // the previous check ended (its answer took 0.3 s).
  EXPECT_GE(times[0] - start, 0.3);
  EXPECT_GE(times[1] - times[0], 0.3 + 0.4);
  EXPECT_GE(times[2] - times[1], 0.3 + 0.4);
}

// A version on trial that reaches its ready state and stays up for the trial period is kept:
// the record and the previous bundle go. What else an earlier run left goes at the start.
TEST_F(UpdateFlow, AVersionThatStaysUpIsKeptAndThePreviousBundleGoes) {
  testing::make_bundle(apps_ / "previous", "older");
  fs::rename(apps_ / "previous" / "Zelvar", apps_ / ".Zelvar-update-prev01");
  fs::remove(apps_ / "previous");
  testing::write_file(apps_ / ".Zelvar-update-junk01" / "x", "half");
  ASSERT_TRUE(write_trial(bundle_, {.version = "1.0.1",
                                    .previous_version = "1.0.0",
                                    .previous_folder = ".Zelvar-update-prev01"}));
  trial_period_ = std::chrono::milliseconds(200);
  auto program = start(MainWindow::Visible);
  auto counted = read_trial(bundle_);
  ASSERT_TRUE(counted && *counted);
  EXPECT_EQ((*counted)->unconfirmed_starts, 1);
  run_with_worker(program, [&](toolkit::App& app) {
    Watchdog watchdog;
    while (testing::folder_names(apps_) != std::vector<std::string>{"Zelvar"})
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.exit(0);
  });
  EXPECT_FALSE(fs::exists(trial_record()));
  EXPECT_EQ(installed_marker(), "old");
}

// A start that runs on without the instance socket (neither of its places is usable) is not the
// instance: launches beside the running one must not count, or they would roll back a version
// that works.
TEST_F(UpdateFlow, OnlyTheInstanceCountsItsStart) {
  ASSERT_TRUE(write_trial(bundle_, {.version = "1.0.1",
                                    .previous_version = "1.0.0",
                                    .previous_folder = ".Zelvar-update-prev01",
                                    .unconfirmed_starts = 1}));
  for (const auto& folder : {home_.root(), home_.runtime()})
    fs::create_symlink(folder_.path() / "elsewhere",
                       channel_path(folder.string(), "app.zelvar.desktop"));
  auto program = start(MainWindow::Visible);
  EXPECT_EQ(read_trial(bundle_).value()->unconfirmed_starts, 1);
  run_with_worker(program, [](toolkit::App& app) { app.exit(0); });
  EXPECT_EQ(read_trial(bundle_).value()->unconfirmed_starts, 1);
}

// Ending in order before the trial period is over is no failed start: the count goes back.
TEST_F(UpdateFlow, AnOrderlyExitDuringTheTrialIsNoFailedStart) {
  testing::write_file(apps_ / ".Zelvar-update-prev01" / "bin" / "zelvar", "older");
  ASSERT_TRUE(write_trial(bundle_, {.version = "1.0.1",
                                    .previous_version = "1.0.0",
                                    .previous_folder = ".Zelvar-update-prev01",
                                    .unconfirmed_starts = 1}));
  auto program = start(MainWindow::Visible);
  EXPECT_EQ(read_trial(bundle_).value()->unconfirmed_starts, 2);
  run_with_worker(program, [](toolkit::App& app) { app.exit(0); });
  auto trial = read_trial(bundle_);
  ASSERT_TRUE(trial && *trial);
  EXPECT_EQ((*trial)->unconfirmed_starts, 1);
  EXPECT_TRUE(fs::exists(apps_ / ".Zelvar-update-prev01" / "bin" / "zelvar"));
}

// The version that came back after a failed update says so once.
TEST_F(UpdateFlow, AfterARollBackTheUserIsToldOnceAndTheVersionIsNotOfferedAgain) {
  ASSERT_TRUE(write_trial(
      bundle_,
      {.state = UpdateTrial::State::RolledBack, .version = "1.0.2", .previous_version = "1.0.1"}));
  for (size_t told : {1u, 0u}) {
    SCOPED_TRACE(told);
    auto program = start(MainWindow::Visible);
    run_with_worker(program, [](toolkit::App& app) { app.exit(0); });
    auto shown = program.notifications();
    ASSERT_EQ(shown.size(), told);
    if (told) {
      EXPECT_EQ(shown[0].title, "Mise à jour annulée");
      EXPECT_EQ(shown[0].body,
                "Zelvar 1.0.2 n'a pas pu démarrer. La version 1.0.1 a été rétablie.");
    }
    EXPECT_EQ(refused_version(bundle_), "1.0.2");
  }

  // The server still offers 1.0.2: checks pass over it and nothing is downloaded. The
  // automatic check says nothing; the manual one names the version it passes over.
  for (auto trigger : {CheckTrigger::Automatic, CheckTrigger::Manual}) {
    auto program = start(MainWindow::Hidden);
    EXPECT_EQ(run_check(program, trigger), 0);
    EXPECT_EQ(installed_marker(), "old");
    auto shown = program.notifications();
    if (trigger == CheckTrigger::Automatic) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, "Mise à jour écartée");
      EXPECT_EQ(shown[0].body,
                "Zelvar 1.0.2 n'a pas pu démarrer et ne sera pas réinstallée. Vous utilisez la "
                "version 1.0.1.");
    }
  }
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/latest.json"}));

  // A later version is installed as usual, and its own trial replaces the refusal.
  publish("1.0.3", package_, key_.sign(package_, "version:1.0.3"));
  auto program = start(MainWindow::Hidden);
  EXPECT_EQ(run_check(program, CheckTrigger::Automatic), toolkit::kRestartExitCode);
  EXPECT_EQ(installed_marker(), "new");
  auto trial = read_trial(bundle_);
  ASSERT_TRUE(trial && *trial);
  EXPECT_EQ((*trial)->state, UpdateTrial::State::Trying);
  EXPECT_EQ((*trial)->version, "1.0.3");
  EXPECT_EQ(refused_version(bundle_), std::nullopt);
}

TEST_F(UpdateFlow, StartRemovesWhatAnInterruptedInstallLeft) {
  testing::write_file(apps_ / ".Zelvar-update-x1Y2z3" / "bin" / "zelvar", "half");
  auto program = start(MainWindow::Visible);
  // Removed in the background.
  Watchdog watchdog;
  while (testing::folder_names(apps_) != std::vector<std::string>{"Zelvar"})
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace zelvar
