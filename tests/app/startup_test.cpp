#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context.h"
#include "headless_backend.h"
#include "records.h"
#include "startup.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

using ::testing::ElementsAre;

struct Program {
  std::unique_ptr<toolkit::App> app;
  toolkit::HeadlessBackend* backend = nullptr;
};

Program start(std::vector<std::string> args, const std::string& fail_window = "") {
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* raw = backend.get();
  raw->fail_window = fail_window;
  auto app = build_or_abort(make_builder(), make_context(embedded_sources()), std::move(backend),
                            std::move(args));
  return {std::move(app), raw};
}

TEST(Startup, RegistersTheSixFacilitiesAndThreeRecordsInOrder) {
  EXPECT_THAT(make_builder().facility_names(),
              ElementsAre("single-instance", "window-state", "notification", "opener", "autostart",
                          "updater"));
  auto program = start({"zelvar"});
  ASSERT_NE(program.app->state<TrayState>(), nullptr);
  ASSERT_NE(program.app->state<PendingUpdate>(), nullptr);
  ASSERT_NE(program.app->state<UpdateItem>(), nullptr);
  EXPECT_EQ(program.app->state<TrayState>()->icon.get(), nullptr);
}

TEST(Startup, BuildFailureWritesTheStartupErrorAndAborts) {
  auto sources = embedded_sources();
  sources.config_json = R"({"productName":"Zelvar","version":"one","identifier":"a.b.desktop"})";
  EXPECT_DEATH(build_or_abort(make_builder(), make_context(sources),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"}),
               "^erreur au démarrage de Zelvar: configuration: invalid version 'one'\n$");

  auto builder = make_builder();
  builder.facility({.name = "broken", .init = [](toolkit::App&) -> toolkit::Result<void> {
                      return toolkit::fail("cannot find the executable");
                    }});
  EXPECT_DEATH(build_or_abort(std::move(builder), make_context(embedded_sources()),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"}),
               "^erreur au démarrage de Zelvar: cannot find the executable\n$");
}

TEST(Startup, SetupFailureWritesTheSetupErrorAndAborts) {
  EXPECT_DEATH(
      {
        auto program = start({"zelvar"}, "no display");
        program.app->run_until_exit(on_run_event);
      },
      "Failed to setup app: no display");
}

// The set-up step creates the main window hidden and shows it unless asked not to.
TEST(Startup, MinimizedArgumentKeepsTheWindowHidden) {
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
    auto program = start(row.args);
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

}  // namespace
}  // namespace zelvar
