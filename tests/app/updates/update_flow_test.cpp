#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "headless_backend.h"
#include "records.h"
#include "startup.h"
#include "temporary_home.h"
#include "update_test_support.h"
#include "updates/actions.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/pending.h"
#include "updates/periodic_check.h"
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

enum class MainWindow { Visible, Hidden };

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
        .executable_path = executable.empty() ? (bundle_ / "bin" / "zelvar").string() : executable,
    }));
    json updater = {{"endpoints", {endpoint.empty() ? server_.url("/latest.json") : endpoint}},
                    {"pubkey", key_.pubkey()},
                    {"dangerousInsecureTransportProtocol", true}};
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
      ASSERT_TRUE(program.main_window == MainWindow::Visible ? window->show() : window->hide());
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
  ASSERT_EQ(leftovers.size(), 1u);  // the previous version, for the next start to remove
  EXPECT_EQ(testing::read_file(leftovers[0] / "share" / "zelvar" / "version.txt"), "old");
  EXPECT_TRUE(program.notifications().empty());
  EXPECT_EQ(program.update_item()->text(), "Rechercher les mises à jour");
  // The restart starts the same path again with the same arguments.
  EXPECT_EQ(program.app->args(), (std::vector<std::string>{"zelvar", "--minimized", "--extra"}));
  EXPECT_EQ(server_.request_paths(), (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
  EXPECT_EQ(program.app->state<PendingUpdate>()->update.get(), nullptr);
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

TEST_F(UpdateFlow, AProgramOutsideABundleRefusesToInstall) {
  auto program = start(MainWindow::Visible, {"zelvar"}, "", "/usr/bin/zelvar");
  EXPECT_EQ(run_check(program, CheckTrigger::Manual), 0);
  auto shown = program.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Mise à jour impossible");
  EXPECT_EQ(shown[0].body,
            "L'installation n'a pas pu démarrer (Zelvar installé dans /usr/bin/zelvar se met à "
            "jour par le gestionnaire de paquets du système, pas de lui-même). Nouvel essai plus "
            "tard.");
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
       "Impossible de joindre le serveur des mises à jour (Failed to connect to 127.0.0.1 port 9…"},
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

TEST_F(UpdateFlow, TheLaterOfTwoDownloadsReplacesThePendingUpdate) {
  auto program = start(MainWindow::Visible);
  run_with_worker(program, [&](toolkit::App& app) {
    check_for_update(app, CheckTrigger::Automatic);
    auto first = app.state<PendingUpdate>()->update.get();
    auto descriptor = first->update;
    descriptor.version = "1.0.2";
    store_pending_update(app, {.update = descriptor, .package = first->package});
    EXPECT_NE(app.state<PendingUpdate>()->update.get(), first);
    app.exit(0);
  });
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
