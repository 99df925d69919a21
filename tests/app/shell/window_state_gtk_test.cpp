// Window state restored on real GTK windows, on a virtual display with a window manager.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "desktop.h"
#include "program/context.h"
#include "program/records.h"
#include "shell/window_state_file.h"
#include "startup.h"
#include "temporary_home.h"
#include "toolkit/platform.h"
#include "tray_on_the_desktop.h"
#include "watchdog.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

class GtkWindowState : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tray_.owned()); }

  using Check = std::function<bool(toolkit::Window&)>;

  void store(const WindowStateRecord& record) const {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << format_window_states({{"main", record}});
  }

  std::optional<WindowStateRecord> stored() const {
    std::ifstream file(state_file());
    auto states = parse_window_states(std::string(std::istreambuf_iterator<char>(file), {}));
    if (!states || !states->contains("main"))
      return std::nullopt;
    return states->at("main");
  }

  // Drives the running program from a worker thread: waits for conditions on the main window
  // and looks at it, each time on the main thread.
  class Driver {
   public:
    explicit Driver(toolkit::App& app) : app_(app) {}
    // True once `condition` holds for the main window.
    bool until(const Check& condition) {
      return eventually([&] {
        bool holds = false;
        app_.post_and_wait([&] {
          auto window = app_.window(kMainWindowLabel);
          holds = window && condition(*window);
        });
        return holds;
      });
    }
    void look(const std::function<void(toolkit::Window&)>& look) {
      app_.post_and_wait([&] {
        if (auto window = app_.window(kMainWindowLabel))
          look(*window);
      });
    }

   private:
    toolkit::App& app_;
  };

  // Runs the program on the real backend with `script` on a worker thread, then the exit
  // sequence.
  void run(std::vector<std::string> args, const std::function<void(Driver&)>& script) {
    auto app = build_or_abort(make_builder({.folder = home_.root().string()}),
                              make_context(embedded_sources()), toolkit::make_platform_backend(),
                              std::move(args));
    auto* shell = app.get();
    app->post([shell, &script] {
      shell->spawn([shell, &script] {
        Driver driver(*shell);
        script(driver);
        shell->exit(0);
      });
    });
    EXPECT_EQ(app->run_until_exit(on_run_event), 0);
  }

  std::filesystem::path state_file() const {
    return home_.config() / "app.zelvar.desktop" / ".window-state.json";
  }

  TemporaryHome home_;
  Watchdog watchdog_{std::chrono::seconds(180)};
  // Hidden windows wait in the tray, as on a desktop that shows one.
  TrayOnTheDesktop tray_;
};

bool maps_on_screen(toolkit::Window&) {
  return visible_program_windows() == 1;
}

// Asks the window manager to change the maximised state of the program's window.
void set_maximized_by_window_manager(bool maximized) {
  (void)command_output(
      {"wmctrl", "-F", "-r", "Zelvar", "-b",
       std::string(maximized ? "add" : "remove") + ",maximized_vert,maximized_horz"});
}

TEST_F(GtkWindowState, FirstRunShowsAndFocusesTheWindowEvenWhenMinimized) {
  run({"zelvar", "--minimized"}, [](Driver& driver) {
    EXPECT_TRUE(driver.until([](toolkit::Window& window) {
      return maps_on_screen(window) && active_window_name() == "Zelvar\n";
    }));
    driver.look([](toolkit::Window& window) {
      EXPECT_EQ(window.inner_size(), (toolkit::PhysicalSize{1360, 860}));
    });
  });
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 1360u);
  EXPECT_EQ(record->height, 860u);
  EXPECT_TRUE(record->visible);
  EXPECT_FALSE(record->maximized);
  // Centred on the 1920 x 1080 screen, give or take the window manager's frame.
  EXPECT_NEAR(record->x, 280, 40);
  EXPECT_NEAR(record->y, 110, 60);
}

TEST_F(GtkWindowState, HiddenAtTheLastExitStaysHiddenWithMinimized) {
  store({.width = 1000, .height = 700, .x = 100, .y = 80, .visible = false});
  run({"zelvar", "--minimized"}, [](Driver& driver) {
    // Nothing is to happen: give the window manager time to show a window if it were told to.
    EXPECT_TRUE(nothing_happens_within(std::chrono::milliseconds(1500),
                                       [] { return visible_program_windows() != 0; }));
    EXPECT_EQ(visible_program_windows(), 0);
    driver.look([](toolkit::Window& window) { EXPECT_EQ(window.is_visible(), false); });
  });
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(record->width, 1000u);
  EXPECT_EQ(record->height, 700u);
}

TEST_F(GtkWindowState, MaximizedAtExitGoesBackToItsPlaceThenMaximizes) {
  store({.width = 1000,
         .height = 700,
         .x = 0,
         .y = 0,
         .prev_x = 200,
         .prev_y = 150,
         .maximized = true});
  run({"zelvar", "--minimized"}, [](Driver& driver) {
    ASSERT_TRUE(driver.until([](toolkit::Window& window) {
      return maps_on_screen(window) && window.is_maximized().value_or(false);
    }));
    // Un-maximised, it lands where it was before maximising, at its size from then.
    set_maximized_by_window_manager(false);
    EXPECT_TRUE(driver.until([](toolkit::Window& window) {
      return !window.is_maximized().value_or(true) &&
             window.outer_position() == toolkit::PhysicalPosition{200, 150} &&
             window.inner_size() == toolkit::PhysicalSize{1000, 700};
    }));
    // Maximised again by the user before quitting.
    set_maximized_by_window_manager(true);
    EXPECT_TRUE(driver.until(
        [](toolkit::Window& window) { return window.is_maximized().value_or(false); }));
  });
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->maximized);
  EXPECT_EQ(record->width, 1000u);  // the size to go back to
  EXPECT_EQ(record->height, 700u);
  // The place to go back to. On its way to maximised the window manager may first move the
  // window by its one-pixel border, and that move is the one before the last.
  EXPECT_NEAR(record->prev_x, 200, 1);
  EXPECT_NEAR(record->prev_y, 150, 1);
}

TEST_F(GtkWindowState, PositionOffEveryMonitorIsNotAppliedButTheSizeIs) {
  store({.width = 800, .height = 600, .x = 5000, .y = 100});
  run({"zelvar"}, [](Driver& driver) {
    ASSERT_TRUE(driver.until(maps_on_screen));
    driver.look([](toolkit::Window& window) {
      EXPECT_EQ(window.inner_size(), (toolkit::PhysicalSize{800, 600}));
      auto position = window.outer_position();
      ASSERT_TRUE(position);
      EXPECT_GE(position->x, 0);
      EXPECT_LE(position->x, 1920 - 800);
    });
  });
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 800u);
  EXPECT_LE(record->x, 1920 - 800);
}

// Run on a 1600 x 1000 screen at scale 2 (GDK_SCALE=2), below a panel that keeps the top 80
// pixels: a work area of 1600 x 920 physical pixels at (0, 80), 800 x 460 logical pixels, less
// than the window's minimum height of 560.
class GtkWindowFit : public GtkWindowState {
 protected:
  void SetUp() override {
    GtkWindowState::SetUp();
    ASSERT_TRUE(panel_.wait_for_line("ready"));
  }

  ChildProcess panel_{{ZELVAR_TOP_PANEL, "80"}, {.output = Output::Pipe}};
};

// The window manager's frame around the program's window, as it tells it: left, right, top,
// bottom; nothing before it has framed the window.
std::optional<std::array<int, 4>> frame_extents() {
  auto id = command_output({"xdotool", "search", "--onlyvisible", "--name", "^Zelvar$"});
  id = id.substr(0, id.find('\n'));
  if (id.empty())
    return std::nullopt;
  auto answer = command_output({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
  std::array<int, 4> sides{};
  if (std::sscanf(answer.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &sides[0],
                  &sides[1], &sides[2], &sides[3]) != 4) {
    return std::nullopt;
  }
  return sides;
}

// The window, frame included, lies inside the work area below the panel.
bool frame_fits_work_area(toolkit::Window& window) {
  auto sides = frame_extents();
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!sides || !position || !size)
    return false;
  auto [left, right, top, bottom] = *sides;
  return position->x >= 0 && position->y >= 80 &&
         position->x + left + size->width + right <= 1600 &&
         position->y + top + size->height + bottom <= 1000;
}

TEST_F(GtkWindowFit, FirstRunOpensWithinTheWorkArea) {
  toolkit::PhysicalSize seen;
  run({"zelvar"}, [&](Driver& driver) {
    ASSERT_TRUE(driver.until(maps_on_screen));
    EXPECT_TRUE(driver.until(frame_fits_work_area));
    driver.look([&](toolkit::Window& window) {
      EXPECT_EQ(window.scale_factor(), 2.0);
      seen = window.inner_size().value_or(toolkit::PhysicalSize{});
    });
  });
  // As wide as the screen allows, and the height the frame leaves.
  EXPECT_GE(seen.width, 1500);
  EXPECT_GE(seen.height, 820);
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, static_cast<std::uint32_t>(seen.width));
  EXPECT_EQ(record->height, static_cast<std::uint32_t>(seen.height));
}

TEST_F(GtkWindowFit, TooTallRecordIsRestoredInsideTheWorkAreaAndStoredSo) {
  // What a run at this scale stored while the minimum height still held: 560 logical pixels.
  store({.width = 1000, .height = 1120, .x = 300, .y = 40});
  toolkit::PhysicalSize seen;
  run({"zelvar"}, [&](Driver& driver) {
    ASSERT_TRUE(driver.until(maps_on_screen));
    EXPECT_TRUE(driver.until(frame_fits_work_area));
    driver.look([&](toolkit::Window& window) {
      seen = window.inner_size().value_or(toolkit::PhysicalSize{});
      auto position = window.outer_position();
      ASSERT_TRUE(position);
      EXPECT_EQ(position->x, 300);  // the width fits: its place is kept
      EXPECT_EQ(position->y, 80);   // the height did not: the top of the work area
    });
  });
  EXPECT_EQ(seen.width, 1000);
  EXPECT_LT(seen.height, 920);
  EXPECT_GE(seen.height, 820);
  // Physical pixels as before, now a size that fits at this scale and at scale 1 alike.
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 1000u);
  EXPECT_EQ(record->height, static_cast<std::uint32_t>(seen.height));
  EXPECT_EQ(record->y, 80);
}

}  // namespace
}  // namespace zelvar
