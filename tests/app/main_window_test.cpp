/*
 * Checks the main window from its configuration to what a run does with it: showing, navigating,
 * opening further windows, shortcuts and notification clicks. The first tests compare the text and
 * values that plain functions return. The others call start, which builds an app on a headless
 * backend; they post work to the app, let that work call exit, and read the recorded calls and
 * window state once run_until_exit returns. Where a server address matters, ZELVAR_URL is set
 * before the context is built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdlib>

#include "bridge/external_links.h"
#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "program/server_address.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

TEST(MainWindow, UserAgentIsTheBrowserIdentificationThenTheProgram) {
  std::string agent = user_agent("1.0.1");
  // The machine name as the system gives it (uname -m): the tests run where they were built.
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  EXPECT_EQ(agent, std::string("Mozilla/5.0 (X11; Linux ") + system.machine +
                       ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
                       "ZelvarApp ZelvarDesktop/1.0.1");
}

TEST(MainWindow, PageEnvironmentHoldsTheServerAsAStringLiteral) {
  EXPECT_EQ(page_environment_script("https://a.test", "\n/*links*/\n"),
            "window.__ZELVAR_SERVER__ = \"https://a.test\";\n/*links*/\n");
  struct Row {
    std::string text, literal;
  };
  std::vector<Row> rows = {
      {"plain", "\"plain\""},
      {"q\"uote", "\"q\\\"uote\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f", "\"\\u001f\""},
      {"</script>é", "\"</script>é\""},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.literal);
    EXPECT_EQ(js_string_literal(row.text), row.literal);
  }
}

TEST(MainWindow, ConfigurationAtCreation) {
  ::setenv("ZELVAR_URL", "http://localhost:3100/", 1);
  auto context = make_context(embedded_sources()).value();
  auto config = main_window_config(context);
  ::unsetenv("ZELVAR_URL");
  EXPECT_EQ(config.label, "main");
  EXPECT_EQ(config.url, "index.html");
  EXPECT_EQ(config.title, "Zelvar");
  EXPECT_EQ(config.inner_size.width, 1360);
  EXPECT_EQ(config.inner_size.height, 860);
  ASSERT_TRUE(config.min_inner_size);
  EXPECT_EQ(config.min_inner_size->width, 380);
  EXPECT_EQ(config.min_inner_size->height, 560);
  EXPECT_TRUE(config.centered);
  EXPECT_FALSE(config.visible);
  EXPECT_EQ(config.user_agent, user_agent("1.0.1"));
  // The address was given with a final slash and appears without it; the link script follows
  // directly.
  EXPECT_EQ(config.initialization_script, "window.__ZELVAR_SERVER__ = \"http://localhost:3100\";" +
                                              std::string(link_routing_script()));
}

// Members are destroyed in reverse order, so the app goes before the home folder it was built on.
// The app owns the backend, so a caller must hold the whole value while using that pointer.
struct Running {
  std::unique_ptr<TemporaryHome> home;  // also holds the instance socket
  std::unique_ptr<toolkit::App> app;
  toolkit::HeadlessBackend* backend = nullptr;
};

Running start(std::vector<std::string> args) {
  auto home = std::make_unique<TemporaryHome>();
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* raw = backend.get();
  auto app = build_or_abort(make_builder({.folder = home->root().string()}),
                            make_context(embedded_sources()), std::move(backend), std::move(args));
  return {std::move(home), std::move(app), raw};
}

TEST(MainWindow, ShowFromAnotherThreadBringsTheWindowForward) {
  auto running = start({"zelvar", "--minimized"});
  auto* app = running.app.get();
  // The posted step runs once the loop is going, and spawn then hands the call on to another
  // thread. Exit comes after the show in that same task, so the run cannot be asked to end first.
  app->post([app] {
    app->spawn([app] {
      show_main_window(*app);
      app->exit(0);
    });
  });
  app->run_until_exit(on_run_event);
  auto calls = running.backend->calls();
  // Calls made during startup are skipped. From unminimize on, the list must hold exactly these
  // three in this order, with nothing after them.
  auto first = std::find(calls.begin(), calls.end(), "window main unminimize");
  ASSERT_NE(first, calls.end());
  EXPECT_THAT(std::vector<std::string>(first, calls.end()),
              ::testing::ElementsAre("window main unminimize", "window main show",
                                     "window main set_focus"));
}

TEST(MainWindow, NavigateLoadsTheServerPathAndAlwaysShows) {
  struct Row {
    std::string server;
    std::string path;
    std::optional<std::string> loaded;
  };
  // The first address ends in a slash and the path starts with one, yet the result has a single
  // slash. The third is malformed, so nothing is loaded, but the window must still be shown.
  std::vector<Row> rows = {
      {"http://localhost:3100/", "/calendar", "http://localhost:3100/calendar"},
      {"https://app.example.test", "/tasks", "https://app.example.test/tasks"},
      {"http://[broken", "/dashboard", std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.server);
    ::setenv("ZELVAR_URL", row.server.c_str(), 1);
    auto running = start({"zelvar", "--minimized"});
    auto* app = running.app.get();
    app->post([app, &row] {
      navigate_main_window(*app, row.path);
      app->exit(0);
    });
    app->run_until_exit(on_run_event);
    ::unsetenv("ZELVAR_URL");
    auto window = running.backend->window(kMainWindowLabel);
    EXPECT_TRUE(window->state.visible);
    EXPECT_TRUE(window->state.focused);
    auto calls = running.backend->calls();
    bool navigated = std::find(calls.begin(), calls.end(),
                               "window main navigate " + row.loaded.value_or("")) != calls.end();
    EXPECT_EQ(navigated, row.loaded.has_value());
    if (row.loaded) {
      EXPECT_EQ(window->state.url, *row.loaded);
    }
  }
}

// A page's new-window request: the server's origin and an empty window open a secondary window
// at 80 % of the main one's size (in logical pixels, at any scale); nothing else does.
TEST(MainWindow, NewWindowsOpenOnlyForTheServersOrigin) {
  ::setenv("ZELVAR_URL", "https://app.example.test", 1);
  auto running = start({"zelvar", "--minimized"});
  auto* app = running.app.get();
  toolkit::NewWindowHandler handler;
  std::string main_agent;
  app->post([&] {
    auto main = running.backend->window(kMainWindowLabel);
    // At scale 2 these 2000 by 1200 physical pixels are 1000 by 600 logical ones, and 80 % of that
    // gives the 800 by 480 expected below.
    main->state.size = {2000, 1200};
    main->state.scale = 2.0;
    // The handler is copied out so that it can be called directly after the run, while running
    // still keeps the app alive.
    handler = main->config().new_window;
    main_agent = main->config().user_agent;
    app->exit(0);
  });
  app->run_until_exit(on_run_event);
  ASSERT_TRUE(handler);
  struct Row {
    std::string url;
    bool opens;
  };
  // An origin is scheme, host and port. Port 443 is the default for https, so naming it changes
  // nothing, while http on the same host is another origin.
  std::vector<Row> rows = {
      {"https://app.example.test/calendar", true},
      {"https://app.example.test:443/print?id=4", true},
      {"about:blank", true},
      {"http://app.example.test/calendar", false},
      {"https://other.example.test/", false},
      {"zelvar://localhost/index.html", false},
      {"mailto:someone@example.test", false},
      {"", false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto config = handler(toolkit::Navigation{.url = row.url, .new_window = true});
    ASSERT_EQ(config.has_value(), row.opens);
    if (!config)
      continue;
    EXPECT_EQ(config->inner_size.width, 800);
    EXPECT_EQ(config->inner_size.height, 480);
    EXPECT_EQ(config->user_agent, main_agent);
    EXPECT_TRUE(config->initialization_script.empty());
    EXPECT_FALSE(config->on_shortcut);
    EXPECT_FALSE(config->downloads.destination);  // the main window's watch has them all
    EXPECT_EQ(config->frames, toolkit::FramePolicy::SameOrigin);
    ASSERT_TRUE(config->navigation_filter);
    ASSERT_TRUE(config->new_window);
    // The same filter as the main window's: the server's origin stays, another one leaves.
    EXPECT_TRUE(config->navigation_filter({.url = "https://app.example.test/tasks"}));
    EXPECT_FALSE(
        config->navigation_filter({.url = "https://other.example.test/a", .user_gesture = true}));
  }
  ::unsetenv("ZELVAR_URL");
  // Each of the three rows that open a window sends the other origin through its filter once,
  // hence three entries. The addresses refused by the new-window handler itself add none.
  EXPECT_EQ(running.backend->headless_opener().opened,
            std::vector<std::string>(3, "https://other.example.test/a"));
}

TEST(MainWindow, ShortcutsActOnTheWindowAndTheZoomOutlivesTheRun) {
  auto running = start({"zelvar", "--minimized"});
  auto* app = running.app.get();
  std::filesystem::path settings;
  app->post([app, &running, &settings] {
    auto window = running.backend->window(kMainWindowLabel);
    // Returns the answer of the window's shortcut handler: true when it has taken the key, false
    // when the key is left to the page.
    auto press = [&](std::string name, bool control, bool shift = false) {
      return window->config().on_shortcut(
          toolkit::Shortcut{.name = std::move(name), .control = control, .shift = shift});
    };
    EXPECT_TRUE(press("r", true));
    EXPECT_TRUE(press("r", true, true));
    EXPECT_TRUE(press("f", true));
    EXPECT_TRUE(press("plus", true, true));
    EXPECT_TRUE(press("plus", true, true));
    EXPECT_FALSE(press("a", false));  // the page's
    settings = running.home->config() / "app.zelvar.desktop" / "settings.json";
    app->exit(0);
  });
  app->run_until_exit(on_run_event);
  auto calls = running.backend->calls();
  for (auto call : {"window main reload", "window main reload bypassing the cache",
                    "window main open_find_bar"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
  }
  EXPECT_DOUBLE_EQ(running.backend->window(kMainWindowLabel)->state.zoom, 1.25);

  // The next run starts at the kept zoom.
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* second = backend.get();
  // Built on the same home, the second app can find what the first one kept. Its only posted step
  // is exit, so the zoom must come from startup.
  auto again = build_or_abort(make_builder({.folder = running.home->root().string()}),
                              make_context(embedded_sources()), std::move(backend),
                              {"zelvar", "--minimized"});
  again->post([&again] { again->exit(0); });
  again->run_until_exit(on_run_event);
  EXPECT_DOUBLE_EQ(second->window(kMainWindowLabel)->state.zoom, 1.25);
}

TEST(MainWindow, ClickingANotificationWithoutAPurposeBringsTheWindowBack) {
  auto running = start({"zelvar", "--minimized"});
  auto* app = running.app.get();
  app->post([app, &running] {
    // The window is hidden first, so its being visible at the end can only come from the click.
    ASSERT_TRUE(running.backend->window(kMainWindowLabel)->hide());
    app->notifier().show({.title = "Mise à jour disponible", .body = "1.0.2"},
                         [](toolkit::Result<void>) {});
    // Dismissing the notification must leave the window hidden; only the default action brings it
    // back.
    running.backend->headless_notifier().invoke_action(0, "dismissed");
    EXPECT_FALSE(running.backend->window(kMainWindowLabel)->state.visible);
    running.backend->headless_notifier().invoke_action(0, toolkit::kDefaultNotificationAction);
    app->exit(0);
  });
  app->run_until_exit(on_run_event);
  EXPECT_TRUE(running.backend->window(kMainWindowLabel)->state.visible);
  EXPECT_TRUE(running.backend->window(kMainWindowLabel)->state.focused);
}

}  // namespace
}  // namespace zelvar
