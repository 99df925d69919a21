#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <typeindex>

#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "startup.h"
#include "temporary_home.h"
#include "updates/pending_update.h"
#include "window/main_window.h"
#include "window/page_recovery.h"

namespace zelvar {
namespace {

using ::testing::ElementsAre;

struct Program {
  // Its own HOME and instance-socket folder, so that no real instance or file is touched.
  std::unique_ptr<TemporaryHome> home;
  std::unique_ptr<toolkit::App> app;
  toolkit::HeadlessBackend* backend = nullptr;
};

Program start(std::vector<std::string> args, const std::string& fail_window = "",
              const std::string& stored_window_state = "") {
  auto home = std::make_unique<TemporaryHome>();
  if (!stored_window_state.empty()) {
    auto folder = home->config() / "app.zelvar.desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".window-state.json") << stored_window_state;
  }
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* raw = backend.get();
  raw->fail_window = fail_window;
  auto app = build_or_abort(make_builder({.folder = home->root().string()}),
                            make_context(embedded_sources()), std::move(backend), std::move(args));
  return {std::move(home), std::move(app), raw};
}

TEST(Startup, RegistersTheSixFacilitiesAndFourRecordsInOrder) {
  EXPECT_THAT(make_builder().facility_names(),
              ElementsAre("single-instance", "window-state", "notification", "opener", "autostart",
                          "updater"));
  auto program = start({"zelvar"});
  ASSERT_NE(program.app->state<TrayState>(), nullptr);
  ASSERT_NE(program.app->state<PendingUpdate>(), nullptr);
  ASSERT_NE(program.app->state<UpdateItem>(), nullptr);
  ASSERT_NE(program.app->state<PageRecovery>(), nullptr);
  EXPECT_EQ(program.app->state<TrayState>()->icon.get(), nullptr);
  // The three shared records, among those the facilities keep for themselves, come in this
  // order.
  const std::vector<std::type_index> shared = {typeid(TrayState), typeid(PendingUpdate),
                                               typeid(UpdateItem)};
  std::vector<std::type_index> registered;
  for (auto type : program.app->states().registration_order()) {
    if (std::find(shared.begin(), shared.end(), type) != shared.end())
      registered.push_back(type);
  }
  EXPECT_EQ(registered, shared);
}

TEST(Startup, BuildFailureWritesTheStartupErrorAndAborts) {
  auto sources = embedded_sources();
  sources.config_json = R"({"productName":"Zelvar","version":"one","identifier":"a.b.desktop"})";
  EXPECT_DEATH(build_or_abort(make_builder(), make_context(sources),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"}),
               "^erreur au démarrage de Zelvar: configuration: invalid version 'one'\n$");

  TemporaryHome home;
  auto builder = make_builder({.folder = home.root().string()});
  builder.facility({.name = "broken", .init = [](toolkit::App&) -> toolkit::Result<void> {
                      return toolkit::fail("cannot find the executable");
                    }});
  EXPECT_DEATH(build_or_abort(std::move(builder), make_context(embedded_sources()),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"}),
               "^erreur au démarrage de Zelvar: cannot find the executable\n$");
}

TEST(Startup, SetupFailureWritesTheSetupErrorAndAborts) {
  // The temporary folder belongs to this process: the dying child cannot clean up after it.
  TemporaryHome home;
  EXPECT_DEATH(
      {
        auto backend = std::make_unique<toolkit::HeadlessBackend>();
        backend->fail_window = "no display";
        auto app = build_or_abort(make_builder({.folder = home.root().string()}),
                                  make_context(embedded_sources()), std::move(backend), {"zelvar"});
        app->run_until_exit(on_run_event);
      },
      "Failed to setup app: no display");
}

// The set-up step creates the main window hidden and shows it unless asked not to. The stored
// window state says the window was hidden at the last exit, so that only the set-up step
// decides here.
TEST(Startup, MinimizedArgumentKeepsTheWindowHidden) {
  const std::string hidden_at_exit = R"({"main": {"width": 1360, "height": 860, "x": 280,
      "y": 110, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": false,
      "decorated": true, "fullscreen": false}})";
  struct Row {
    std::vector<std::string> args;
    bool visible;
  };
  std::vector<Row> rows = {
      {{"zelvar"}, true},
      {{"zelvar", "--minimized"}, false},
      {{"--minimized"}, false},  // the program path counts too
      {{"zelvar", "other", "--minimized"}, false},
      {{"zelvar", "--minimized=1"}, true},
      {{"zelvar", "--Minimized"}, true},
      {{"zelvar", "-minimized"}, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    auto program = start(row.args, "", hidden_at_exit);
    program.app->exit(0);
    EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
    auto window = program.backend->window(kMainWindowLabel);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->config().visible);  // created hidden in every case
    EXPECT_EQ(window->state.visible, row.visible);
  }
}

TEST(Startup, CloseHidesTheMainWindowAndReopenBringsItBack) {
  auto program = start({"zelvar"});
  auto* backend = program.backend;
  bool cancelled = false;
  program.app->post([&] {
    auto window = backend->window(kMainWindowLabel);
    cancelled = backend->fire_close_requested(kMainWindowLabel);
    EXPECT_FALSE(window->state.visible);
    window->state.minimized = true;
    backend->fire_reopen(false);
    EXPECT_TRUE(window->state.visible);
    EXPECT_FALSE(window->state.minimized);
    EXPECT_TRUE(window->state.focused);
    program.app->exit(0);
  });
  EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
  EXPECT_TRUE(cancelled);
  EXPECT_NE(program.app->window(kMainWindowLabel), nullptr);
}

TEST(Startup, CloseOfAnotherWindowGoesAhead) {
  auto program = start({"zelvar"});
  auto* backend = program.backend;
  program.app->post([&] {
    ASSERT_TRUE(program.app->create_window({.label = "other"}));
    EXPECT_FALSE(backend->fire_close_requested("other"));
    program.app->exit(0);
  });
  program.app->run_until_exit(on_run_event);
  EXPECT_EQ(program.app->window("other"), nullptr);
}

TEST(Startup, HideFailureOnCloseIsIgnored) {
  auto program = start({"zelvar"});
  auto* backend = program.backend;
  program.app->post([&] {
    auto window = backend->window(kMainWindowLabel);
    window->failing_operation = "hide";
    EXPECT_TRUE(backend->fire_close_requested(kMainWindowLabel));
    EXPECT_TRUE(window->state.visible);
    program.app->exit(0);
  });
  EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
}

// Without a tray host on the desktop a hidden window could not be found again: closing
// minimises it to the task bar instead. Unknown (the desktop has not answered yet) counts as
// no tray.
TEST(Startup, CloseHidesIntoTheTrayOnlyWhenAHostShowsIt) {
  struct Row {
    toolkit::TrayHost host;
    bool visible;
    bool minimized;
  };
  std::vector<Row> rows = {
      {toolkit::TrayHost::Present, false, false},
      {toolkit::TrayHost::Absent, true, true},
      {toolkit::TrayHost::Unknown, true, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.host));
    auto program = start({"zelvar"});
    auto* backend = program.backend;
    backend->set_tray_host(row.host);
    program.app->post([&] {
      auto window = backend->window(kMainWindowLabel);
      EXPECT_TRUE(backend->fire_close_requested(kMainWindowLabel));
      EXPECT_EQ(window->state.visible, row.visible);
      EXPECT_EQ(window->state.minimized, row.minimized);
      program.app->exit(0);
    });
    EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
  }
}

// A start with --minimized (the window hidden at the last exit) waits for the desktop's
// answer: with a tray the window stays hidden in it, without one it goes to the task bar.
TEST(Startup, MinimizedStartWithoutATrayHostLeavesTheWindowMinimized) {
  const std::string hidden_at_exit = R"({"main": {"width": 1360, "height": 860, "x": 280,
      "y": 110, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": false,
      "decorated": true, "fullscreen": false}})";
  struct Row {
    toolkit::TrayHost at_start;
    std::optional<toolkit::TrayHost> answer;  // what the desktop says once running
    bool visible;
  };
  std::vector<Row> rows = {
      {toolkit::TrayHost::Present, std::nullopt, false},
      {toolkit::TrayHost::Absent, std::nullopt, true},
      {toolkit::TrayHost::Unknown, std::nullopt, false},
      {toolkit::TrayHost::Unknown, toolkit::TrayHost::Present, false},
      {toolkit::TrayHost::Unknown, toolkit::TrayHost::Absent, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.at_start));
    auto program = start({"zelvar", "--minimized"}, "", hidden_at_exit);
    auto* backend = program.backend;
    backend->set_tray_host(row.at_start);
    program.app->post([&] {
      if (row.answer)
        backend->set_tray_host(*row.answer);
      program.app->exit(0);
    });
    EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
    auto window = backend->window(kMainWindowLabel);
    EXPECT_EQ(window->state.visible, row.visible);
    EXPECT_EQ(window->state.minimized, row.visible);
  }
}

TEST(Startup, TrayHostLeavingShowsTheHiddenWindowMinimizedAndOneComingBackChangesNothing) {
  auto program = start({"zelvar"});
  auto* backend = program.backend;
  program.app->post([&] {
    auto window = backend->window(kMainWindowLabel);
    backend->fire_close_requested(kMainWindowLabel);
    ASSERT_FALSE(window->state.visible);

    backend->set_tray_host(toolkit::TrayHost::Absent);
    EXPECT_TRUE(window->state.visible);
    EXPECT_TRUE(window->state.minimized);

    // The host is back: the window stays in the task bar until the user closes it again,
    // which hides it into the tray as before.
    backend->set_tray_host(toolkit::TrayHost::Present);
    EXPECT_TRUE(window->state.visible);
    EXPECT_TRUE(window->state.minimized);
    EXPECT_TRUE(backend->fire_close_requested(kMainWindowLabel));
    EXPECT_FALSE(window->state.visible);

    // A window on screen is left alone when the host goes.
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->unminimize());
    backend->set_tray_host(toolkit::TrayHost::Absent);
    EXPECT_TRUE(window->state.visible);
    EXPECT_FALSE(window->state.minimized);
    program.app->exit(0);
  });
  EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
}

}  // namespace
}  // namespace zelvar
