#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "shell/window_state.h"
#include "shell/window_state_apply.h"
#include "startup.h"
#include "temporary_home.h"
#include "watchdog.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::string>;

const toolkit::Monitor kScreen{"screen", {0, 0}, {1920, 1080}, 1.0};

// One record in the written form, for stored files.
std::string stored_record(const WindowStateRecord& record) {
  return format_window_states({{"main", record}});
}

class WindowStateTest : public ::testing::Test {
 protected:
  struct Program {
    std::unique_ptr<toolkit::App> app;
    toolkit::HeadlessBackend* backend = nullptr;
    toolkit::HeadlessWindow& window() const { return *backend->window(kMainWindowLabel); }
    // What the backend was asked of the main window from its creation on (the tray's own
    // set-up steps come in between and do not matter here).
    Calls calls_since_creation() const {
      auto calls = backend->calls();
      auto created = std::find(calls.begin(), calls.end(), "create_window main");
      if (created == calls.end())
        return {};
      Calls window_calls;
      std::copy_if(created + 1, calls.end(), std::back_inserter(window_calls),
                   [](const std::string& call) { return call.starts_with("window main "); });
      return window_calls;
    }
  };

  std::filesystem::path state_file() const {
    return home_.config() / "app.zelvar.desktop" / ".window-state.json";
  }

  void store(const std::string& text) const {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }

  std::string stored() const {
    std::ifstream file(state_file(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The whole program on the headless backend, set up (main window created) and not yet
  // running its loop.
  // `knows_positions` false plays a Wayland session.
  Program start(std::vector<std::string> args, std::vector<toolkit::Monitor> monitors = {kScreen},
                bool knows_positions = true) const {
    auto backend = std::make_unique<toolkit::HeadlessBackend>();
    auto* raw = backend.get();
    raw->monitors = std::move(monitors);
    raw->knows_positions = knows_positions;
    auto app =
        build_or_abort(make_builder({.folder = home_.root().string()}),
                       make_context(embedded_sources()), std::move(backend), std::move(args));
    return {std::move(app), raw};
  }

  // Runs the loop: set-up, then `steps` on the main thread, then the exit sequence.
  static void run(Program& program,
                  const std::function<void(toolkit::HeadlessWindow&)>& steps = {}) {
    Watchdog watchdog;
    program.app->post([&] {
      program.app->exit(0);  // queued first, so that a failed assertion below cannot hang
      if (steps)
        steps(program.window());
    });
    EXPECT_EQ(program.app->run_until_exit(on_run_event), 0);
  }

  TemporaryHome home_;
};

TEST_F(WindowStateTest, FirstRunRecordsTheWindowAndShowsItEvenWhenMinimized) {
  auto program = start({"zelvar", "--minimized"});
  run(program, [](toolkit::HeadlessWindow& window) {
    EXPECT_TRUE(window.state.visible);
    EXPECT_TRUE(window.state.focused);
  });
  EXPECT_THAT(program.calls_since_creation(),
              ElementsAre("window main show", "window main set_focus"));
  // Centred on the 1920 x 1080 screen and visible at exit: the fourteen-line file.
  EXPECT_EQ(stored(), stored_record({.width = 1360, .height = 860, .x = 280, .y = 110}));
  EXPECT_THAT(stored(), ::testing::Not(::testing::EndsWith("\n")));

  struct stat status {};
  ASSERT_EQ(stat(state_file().c_str(), &status), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  // Only the state file: no temporary left next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WindowStateTest, VisibilityAtTheLastExitDecidesWithTheMinimizedArgument) {
  struct Row {
    bool visible_at_exit;
    std::vector<std::string> args;
    bool visible_now;
  };
  std::vector<Row> rows = {
      {false, {"zelvar", "--minimized"}, false},  // login start after quitting from the tray
      {true, {"zelvar", "--minimized"}, true},    // login start after quitting while shown
      {false, {"zelvar"}, true},                  // the set-up step shows it
      {true, {"zelvar"}, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + (row.visible_at_exit ? " shown" : " hidden"));
    WindowStateRecord record{.width = 1000, .height = 700, .x = 10, .y = 20};
    record.visible = row.visible_at_exit;
    store(stored_record(record));
    auto program = start(row.args);
    run(program, [&](toolkit::HeadlessWindow& window) {
      EXPECT_EQ(window.state.visible, row.visible_now);
      EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{1000, 700}));
      EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{10, 20}));
    });
    record.visible = row.visible_now;
    EXPECT_EQ(stored(), stored_record(record));
  }
}

TEST_F(WindowStateTest, RestoresInOrderAndAMaximizedWindowAtItsPositionBeforeMaximizing) {
  store(stored_record({.width = 1200,
                       .height = 800,
                       .x = 0,
                       .y = 0,
                       .prev_x = 150,
                       .prev_y = 90,
                       .maximized = true,
                       .visible = true,
                       .decorated = false,
                       .fullscreen = false}));
  auto program = start({"zelvar", "--minimized"});
  run(program);
  EXPECT_THAT(
      program.calls_since_creation(),
      ElementsAre("window main set_decorations false", "window main set_outer_position 150,90",
                  "window main set_inner_size 1200x800", "window main maximize",
                  "window main set_fullscreen false", "window main show", "window main set_focus"));
}

TEST_F(WindowStateTest, PositionOffEveryMonitorIsLeftToTheSystemButTheRestApplies) {
  store(stored_record(
      {.width = 800, .height = 600, .x = 3000, .y = 100, .visible = false, .fullscreen = true}));
  auto program = start({"zelvar", "--minimized"});
  run(program, [](toolkit::HeadlessWindow& window) {
    EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{280, 110}));  // still centred
    EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{800, 600}));
    EXPECT_TRUE(window.state.fullscreen);
    EXPECT_FALSE(window.state.visible);
  });
  EXPECT_THAT(program.calls_since_creation(),
              ElementsAre("window main set_decorations true", "window main set_inner_size 800x600",
                          "window main set_fullscreen true"));
}

TEST_F(WindowStateTest, AnyCornerOnAMonitorPlacesTheWindow) {
  const toolkit::Monitor left{"left", {-1280, 0}, {1280, 1024}, 1.0};
  struct Row {
    std::string name;
    WindowStateRecord record;
    bool on_screen;
  };
  std::vector<Row> rows = {
      {"inside", {.width = 100, .height = 100, .x = 10, .y = 10}, true},
      {"only the bottom-right corner", {.width = 100, .height = 100, .x = -99, .y = -99}, true},
      {"only the top-left corner", {.width = 500, .height = 500, .x = 1919, .y = 1079}, true},
      {"on the monitor to the left", {.width = 100, .height = 100, .x = -1000, .y = 500}, true},
      {"right edge is outside", {.width = 100, .height = 100, .x = 1920, .y = 0}, false},
      {"bottom edge is outside", {.width = 100, .height = 100, .x = 0, .y = 1080}, false},
      {"all corners around a monitor",
       {.width = 4000, .height = 4000, .x = -2000, .y = -2000},
       false},
      {"above every monitor", {.width = 100, .height = 100, .x = 0, .y = -101}, false},
      {"far away, no overflow",
       {.width = 4294967295u, .height = 4294967295u, .x = 2147483647, .y = 2147483647},
       false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool on_screen = has_corner_on(row.record, kScreen) || has_corner_on(row.record, left);
    EXPECT_EQ(on_screen, row.on_screen);
  }

  // The same test decides in a real restoration with both monitors.
  store(stored_record({.width = 400, .height = 300, .x = -1000, .y = 500}));
  auto program = start({"zelvar"}, {kScreen, left});
  run(program, [](toolkit::HeadlessWindow& window) {
    EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{-1000, 500}));
  });
}

// A record larger than the work area of the monitor it lands on (stored at another scale or on
// a larger screen) comes back inside that work area, and the fitted size is what is stored next.
TEST_F(WindowStateTest, TooLargeRecordIsRestoredInsideTheWorkAreaOfItsMonitor) {
  const toolkit::Monitor panel_on_top{.name = "screen",
                                      .position = {0, 0},
                                      .size = {1920, 1080},
                                      .work_area = {{0, 40}, {1920, 1040}},
                                      .primary = true};
  store(stored_record({.width = 2000, .height = 1400, .x = 100, .y = 50}));
  auto program = start({"zelvar", "--minimized"}, {panel_on_top});
  run(program);
  EXPECT_THAT(
      program.calls_since_creation(),
      ElementsAre("window main set_decorations true", "window main set_outer_position 0,40",
                  "window main set_inner_size 1920x1040", "window main set_fullscreen false",
                  "window main show", "window main set_focus"));
  EXPECT_EQ(stored(), stored_record({.width = 1920, .height = 1040, .x = 0, .y = 40}));

  // Placed off every monitor, the window opens on the primary one: only its size is fitted.
  const toolkit::Monitor small{.name = "small", .position = {-1280, 0}, .size = {1280, 800}};
  store(stored_record({.width = 2000, .height = 1400, .x = 5000, .y = 50}));
  auto elsewhere = start({"zelvar"}, {small, panel_on_top});
  run(elsewhere);
  EXPECT_THAT(elsewhere.calls_since_creation(),
              ::testing::Contains("window main set_inner_size 1920x1040"));
  EXPECT_THAT(
      elsewhere.calls_since_creation(),
      ::testing::Not(::testing::Contains(::testing::StartsWith("window main set_outer_position"))));
}

// Under Wayland the window's position can neither be read nor set: the rest of the state is
// saved and restored as anywhere, and the position stored by a session that knew it stays.
TEST_F(WindowStateTest, WaylandRunKeepsTheStoredPositionAndFollowsTheRest) {
  store(stored_record({.width = 1000,
                       .height = 700,
                       .x = 300,
                       .y = 200,
                       .prev_x = 250,
                       .prev_y = 150,
                       .fullscreen = true}));
  auto program = start({"zelvar", "--minimized"}, {kScreen}, false);
  run(program, [&](toolkit::HeadlessWindow& window) {
    EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{1000, 700}));
    EXPECT_TRUE(window.state.fullscreen);
    auto* backend = program.backend;
    // A move reported anyway (the toolkit reports none there) changes nothing.
    backend->fire_window_event("main",
                               {.kind = toolkit::WindowEventKind::Moved, .position = {0, 0}});
    window.state.fullscreen = false;
    window.state.size = {1200, 800};
    backend->fire_window_event("main",
                               {.kind = toolkit::WindowEventKind::Resized, .size = {1200, 800}});
    EXPECT_TRUE(backend->fire_close_requested("main"));  // hidden in the tray
  });
  EXPECT_THAT(program.calls_since_creation(),
              ElementsAre("window main set_decorations true", "window main set_inner_size 1000x700",
                          "window main set_fullscreen true", "window main show",
                          "window main set_focus", "window main hide"));
  EXPECT_EQ(stored(), stored_record({.width = 1200,
                                     .height = 800,
                                     .x = 300,
                                     .y = 200,
                                     .prev_x = 250,
                                     .prev_y = 150,
                                     .visible = false}));

  // Maximised there, it comes back maximised with the same place to go back to elsewhere.
  auto next = start({"zelvar"}, {kScreen}, false);
  run(next, [&](toolkit::HeadlessWindow& window) {
    window.state.maximized = true;
    window.state.size = {1920, 1080};
    next.backend->fire_window_event(
        "main", {.kind = toolkit::WindowEventKind::Resized, .size = {1920, 1080}});
  });
  EXPECT_EQ(stored(), stored_record({.width = 1200,
                                     .height = 800,
                                     .x = 300,
                                     .y = 200,
                                     .prev_x = 250,
                                     .prev_y = 150,
                                     .maximized = true}));
}

TEST_F(WindowStateTest, FirstWaylandRunStoresNoPositionAndALaterX11RunCentresTheWindow) {
  auto program = start({"zelvar", "--minimized"}, {kScreen}, false);
  run(program);
  EXPECT_THAT(program.calls_since_creation(),
              ElementsAre("window main show", "window main set_focus"));
  // Nothing known of the position, and the record says so.
  WindowStateRecord wayland{.width = 1360, .height = 860};
  wayland.position_known = false;
  EXPECT_EQ(stored(), stored_record(wayland));

  // On X11 the window is not sent to the top-left corner: it stays centred, as on a first run,
  // with the rest of the record applied; the exit stores the position it now knows.
  auto x11 = start({"zelvar"});
  run(x11, [](toolkit::HeadlessWindow& window) {
    EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{280, 110}));
  });
  EXPECT_THAT(x11.calls_since_creation(),
              ElementsAre("window main set_decorations true", "window main set_inner_size 1360x860",
                          "window main set_fullscreen false", "window main show",
                          "window main set_focus", "window main show"));
  EXPECT_EQ(stored(), stored_record({.width = 1360, .height = 860, .x = 280, .y = 110}));
}

// A record that the window would refuse in part is not applied in part: the first-run defaults
// apply, and the exit writes a sound record in its place.
TEST_F(WindowStateTest, RecordTheWindowCannotTakeIsIgnoredAsAWhole) {
  std::vector<WindowStateRecord> records = {
      {.width = 0, .height = 0, .x = 10, .y = 20, .decorated = false},
      {.width = 0, .height = 600, .x = 10, .y = 20, .decorated = false, .fullscreen = true},
      {.width = 800, .height = 0, .x = 10, .y = 20, .maximized = true, .visible = false},
  };
  for (const auto& record : records) {
    SCOPED_TRACE(format_window_states({{"main", record}}));
    store(stored_record(record));
    auto program = start({"zelvar", "--minimized"});
    run(program, [](toolkit::HeadlessWindow& window) {
      EXPECT_TRUE(window.state.decorated);
      EXPECT_TRUE(window.state.visible);
    });
    EXPECT_THAT(program.calls_since_creation(),
                ElementsAre("window main show", "window main set_focus"));
    EXPECT_EQ(stored(), stored_record({.width = 1360, .height = 860, .x = 280, .y = 110}));
  }
}

TEST_F(WindowStateTest, MaximizingKeepsTheSizeAndPositionToGoBackTo) {
  store(stored_record({.width = 1360, .height = 860, .x = 100, .y = 80}));
  auto program = start({"zelvar"});
  run(program, [&](toolkit::HeadlessWindow& window) {
    auto* backend = program.backend;
    // The user maximises: the desktop moves and resizes the window, here in two moves (a
    // window manager dropping a one-pixel border on the way).
    window.state.maximized = true;
    window.state.position = {0, 0};
    window.state.size = {1920, 1080};
    backend->fire_window_event("main",
                               {.kind = toolkit::WindowEventKind::Moved, .position = {99, 79}});
    backend->fire_window_event("main",
                               {.kind = toolkit::WindowEventKind::Moved, .position = {0, 0}});
    backend->fire_window_event("main",
                               {.kind = toolkit::WindowEventKind::Resized, .size = {1920, 1080}});
  });
  EXPECT_EQ(stored(), stored_record({.width = 1360,
                                     .height = 860,
                                     .x = 0,
                                     .y = 0,
                                     .prev_x = 100,
                                     .prev_y = 80,
                                     .maximized = true}));

  // The next start puts it back where it was before maximising, then maximises.
  auto next = start({"zelvar", "--minimized"});
  run(next, [](toolkit::HeadlessWindow& window) {
    EXPECT_TRUE(window.state.maximized);
    EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{1360, 860}));
  });
  EXPECT_THAT(
      next.calls_since_creation(),
      ::testing::IsSupersetOf({"window main set_outer_position 100,80",
                               "window main set_inner_size 1360x860", "window main maximize"}));
}

TEST_F(WindowStateTest, ListenerFollowsMovesAndResizesOfANormalWindowOnly) {
  store(stored_record({.width = 1000, .height = 700, .x = 10, .y = 20}));
  auto program = start({"zelvar"});
  run(program, [&](toolkit::HeadlessWindow& window) {
    auto* backend = program.backend;
    auto moved = [&](int x, int y) {
      backend->fire_window_event("main",
                                 {.kind = toolkit::WindowEventKind::Moved, .position = {x, y}});
    };
    auto resized = [&](int w, int h) {
      backend->fire_window_event("main",
                                 {.kind = toolkit::WindowEventKind::Resized, .size = {w, h}});
    };
    moved(30, 40);    // prev = (10, 20)
    resized(0, 500);  // the event's size is stored as it is, even zero
    window.state.minimized = true;
    moved(-32000, -32000);  // minimised: ignored
    resized(1, 1);          // minimised: ignored
    window.state.minimized = false;
    window.state.maximized = true;
    window.state.decorated = false;
    resized(1920, 1080);  // maximised but undecorated does not count as maximised
    window.state.maximized = false;
    window.state.decorated = true;
    moved(50, 60);  // prev = (30, 40)
    // Hidden in the tray before exit; the refresh at exit reads the window itself.
    window.state.size = {1920, 1080};
    window.state.position = {50, 60};
    EXPECT_TRUE(backend->fire_close_requested("main"));
  });
  EXPECT_EQ(stored(), stored_record({.width = 1920,
                                     .height = 1080,
                                     .x = 50,
                                     .y = 60,
                                     .prev_x = 30,
                                     .prev_y = 40,
                                     .visible = false}));
}

TEST_F(WindowStateTest, RefreshSkipsZeroSizesAndStopsAtTheFirstFailedQuestion) {
  toolkit::HeadlessBackend backend;
  toolkit::HeadlessWindow window(backend, {.label = "main"}, {});
  window.state = {.size = {0, 500}, .position = {7, 8}, .visible = true, .fullscreen = true};
  WindowStateRecord record{.width = 640, .height = 480, .x = 1, .y = 2, .prev_x = 3, .prev_y = 4};

  ASSERT_TRUE(refresh_record(record, window, kAllStateFlags));
  EXPECT_EQ(record, (WindowStateRecord{.width = 640,
                                       .height = 480,
                                       .x = 7,
                                       .y = 8,
                                       .prev_x = 3,
                                       .prev_y = 4,
                                       .fullscreen = true}));

  window.state = {.size = {900, 600}, .position = {70, 80}, .visible = false};
  window.failing_operation = "is_visible";
  auto refreshed = refresh_record(record, window, kAllStateFlags);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message, "is_visible failed");
  // Full screen and decorations were read before the failure; size and position after it.
  EXPECT_FALSE(record.fullscreen);
  EXPECT_TRUE(record.visible);
  EXPECT_EQ(record.width, 640u);
  EXPECT_EQ(record.x, 7);

  // Only the flagged aspects are read.
  window.failing_operation.clear();
  ASSERT_TRUE(refresh_record(record, window, StateFlags{8}));
  EXPECT_FALSE(record.visible);
  EXPECT_EQ(record.width, 640u);
}

TEST_F(WindowStateTest, UnusableFileCountsAsAFirstRunAndIsRewrittenAtExit) {
  std::vector<std::string> files = {
      // Without "fullscreen".
      R"({"main": {"width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": false, "decorated": true}})",
      // A negative width.
      R"({"main": {"width": -800, "height": 600, "x": 1, "y": 2, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": false, "decorated": true, "fullscreen": false}})",
      // The default record is no record.
      stored_record({}),
  };
  for (auto& file : files) {
    SCOPED_TRACE(file);
    store(file);
    auto program = start({"zelvar", "--minimized"});
    run(program, [](toolkit::HeadlessWindow& window) { EXPECT_TRUE(window.state.visible); });
    EXPECT_THAT(program.calls_since_creation(),
                ElementsAre("window main show", "window main set_focus"));
    EXPECT_EQ(stored(), stored_record({.width = 1360, .height = 860, .x = 280, .y = 110}));
  }
}

// Whatever sits at the path, start-up neither waits nor reads without end: anything but a
// regular file of sensible size counts as a first run, and the exit replaces it with a file.
TEST_F(WindowStateTest, OnlyARegularFileOfSensibleSizeIsRead) {
  const auto record = WindowStateRecord{.width = 800, .height = 600, .x = 10, .y = 20};
  const auto first_run = WindowStateRecord{.width = 1360, .height = 860, .x = 280, .y = 110};
  struct Case {
    const char* name;
    std::function<void()> make;
    bool restored;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(state_file().c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", state_file()); },
       false},
      // The record, then spaces up to just past the limit: valid JSON, but no file of ours.
      {"too large", [&] { store(stored_record(record) + std::string(64 * 1024, ' ')); }, false},
      {"link to a regular file",
       [&] {
         auto target = home_.root() / "elsewhere.json";
         std::ofstream(target) << stored_record(record);
         std::filesystem::create_symlink(target, state_file());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state_file().parent_path());
    std::filesystem::create_directories(state_file().parent_path());
    c.make();
    auto program = start({"zelvar", "--minimized"});  // the watchdog in run() ends a hang
    run(program);
    if (c.restored) {
      EXPECT_EQ(program.window().state.size, (toolkit::PhysicalSize{800, 600}));
    } else {
      EXPECT_THAT(program.calls_since_creation(),
                  ElementsAre("window main show", "window main set_focus"));
      EXPECT_EQ(stored(), stored_record(first_run));
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_file())));
    }
  }
}

TEST_F(WindowStateTest, FailedSaveKeepsThePreviousFile) {
  const std::string previous = stored_record({.width = 800, .height = 600, .x = 10, .y = 20});
  store(previous);

  // A question the window cannot answer at exit.
  auto program = start({"zelvar"});
  run(program, [](toolkit::HeadlessWindow& window) {
    window.state.position = {500, 500};
    window.failing_operation = "outer_position";
  });
  EXPECT_EQ(stored(), previous);

  // The disk refuses the write: the file size limit stands in for a full disk.
  auto limited = start({"zelvar"});
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  run(limited, [](toolkit::HeadlessWindow& window) { window.state.position = {500, 500}; });
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(stored(), previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WindowStateTest, PageCommandsAreRefusedByThePermissions) {
  auto program = start({"zelvar"});
  std::vector<std::string> answers;
  run(program, [&](toolkit::HeadlessWindow&) {
    for (const char* command :
         {"windowState.save_window_state", "windowState.restore_state", "windowState.filename"}) {
      for (const char* page : {"zelvar://localhost/index.html", "https://app.zelvar.app/x"}) {
        program.backend->invoke("main", page, command, {{"label", "main"}, {"flags", 63}},
                                [&](bool ok, const nlohmann::json& value) {
                                  answers.push_back((ok ? "ok " : "error ") + value.dump());
                                });
      }
    }
  });
  EXPECT_THAT(answers,
              ElementsAre(R"(error "Command windowState.save_window_state not allowed by ACL")",
                          R"(error "Command windowState.save_window_state not allowed by ACL")",
                          R"(error "Command windowState.restore_state not allowed by ACL")",
                          R"(error "Command windowState.restore_state not allowed by ACL")",
                          R"(error "Command windowState.filename not allowed by ACL")",
                          R"(error "Command windowState.filename not allowed by ACL")"));
}

// A shell with only this facility and a grant for its operations, which the program never
// gives, to show what they do.
struct GrantedShell {
  std::unique_ptr<toolkit::App> app;
  toolkit::HeadlessBackend* backend = nullptr;
  std::vector<std::string> answers;

  GrantedShell() {
    toolkit::Builder builder;
    builder.facility(window_state_facility());
    toolkit::Context context;
    context.identifier = "app.zelvar.desktop";
    context.local_scheme = "zelvar";
    for (const char* command :
         {"windowState.save_window_state", "windowState.restore_state", "windowState.filename"}) {
      context.capabilities.grants.push_back({.command = command, .windows = {"*"}});
    }
    auto headless = std::make_unique<toolkit::HeadlessBackend>();
    backend = headless.get();
    auto built = builder.build(std::move(context), std::move(headless), {"prog"});
    EXPECT_TRUE(built);
    app = std::move(*built);
  }

  void call(const std::string& command, nlohmann::json args) {
    backend->invoke("w", "zelvar://localhost/index.html", command, std::move(args),
                    [this](bool ok, const nlohmann::json& value) {
                      answers.push_back((ok ? "ok " : "error ") + value.dump());
                    });
  }

  // Runs `steps` on the main thread with a fresh window "w" (visible, 640 x 480 at 5,6).
  void run(const std::function<void(toolkit::HeadlessWindow&)>& steps) {
    Watchdog watchdog;
    app->post([&] {
      app->exit(0);
      ASSERT_TRUE(app->create_window({.label = "w", .inner_size = {640, 480}}));
      auto window = backend->window("w");
      window->state.position = {5, 6};
      steps(*window);
    });
    app->run_until_exit({});
  }
};

TEST_F(WindowStateTest, PageCommandsSaveRestoreAndNameTheFile) {
  GrantedShell shell;
  shell.run([&](toolkit::HeadlessWindow& window) {
    shell.call("windowState.filename", nlohmann::json::object());
    shell.call("windowState.save_window_state", nlohmann::json::object());
    EXPECT_EQ(stored(),
              format_window_states({{"w", {.width = 640, .height = 480, .x = 5, .y = 6}}}));
    window.state.position = {50, 60};
    window.state.size = {300, 200};
    shell.call("windowState.restore_state", {{"label", "w"}, {"flags", 2}});  // position only
    EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{5, 6}));
    EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{300, 200}));
    shell.call("windowState.restore_state", {{"label", "nothing"}, {"flags", 63}});
    shell.call("windowState.restore_state", {{"label", "w"}});
  });
  EXPECT_THAT(shell.answers, ElementsAre(R"(ok ".window-state.json")", "ok null", "ok null",
                                         R"(error "window not found: nothing")",
                                         R"(error "missing required argument `flags`")"));
}

TEST_F(WindowStateTest, FailedRestoreStepLeavesTheLaterStepsUndone) {
  GrantedShell shell;
  shell.run([&](toolkit::HeadlessWindow& window) {
    shell.call("windowState.save_window_state", nlohmann::json::object());
    window.state = {.size = {300, 200}, .position = {50, 60}, .visible = false, .decorated = false};
    window.failing_operation = "set_inner_size";
    shell.call("windowState.restore_state", {{"label", "w"}, {"flags", 63}});
    EXPECT_TRUE(window.state.decorated);
    EXPECT_EQ(window.state.position, (toolkit::PhysicalPosition{5, 6}));
    EXPECT_EQ(window.state.size, (toolkit::PhysicalSize{300, 200}));
    EXPECT_FALSE(window.state.visible);  // the show after the failed step never came
  });
  EXPECT_THAT(shell.answers, ElementsAre("ok null", R"(error "set_inner_size failed")"));
}

}  // namespace
}  // namespace zelvar
