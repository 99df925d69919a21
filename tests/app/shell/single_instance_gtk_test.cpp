// Two launches of the real program on a virtual display: the second hands over and ends with
// status 0, the first brings its window forward. Runs with a /tmp of its own (see
// private-desktop), since the program's instance socket has a fixed path there.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "desktop.h"
#include "shell/window_state_file.h"
#include "temporary_home.h"
#include "tray_on_the_desktop.h"
#include "watchdog.h"

namespace zelvar {
namespace {

constexpr const char* kSocket = "/tmp/app_zelvar_desktop_si.sock";

class GtkSingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kSocket)))
        << "another instance of the program runs here; this test needs a /tmp of its own";
    ASSERT_TRUE(tray_.owned());
  }

  void store_hidden_window() const {
    auto folder = home_.config() / "app.zelvar.desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".window-state.json")
        << format_window_states({{"main", {.width = 1360, .height = 860, .visible = false}}});
  }

  static bool listening() {
    struct stat status {};
    return lstat(kSocket, &status) == 0 && S_ISSOCK(status.st_mode);
  }

  TemporaryHome home_;
  Watchdog watchdog_{std::chrono::seconds(180)};
  // Hidden windows wait in the tray, as on a desktop that shows one.
  TrayOnTheDesktop tray_;
};

TEST_F(GtkSingleInstance, SecondLaunchBringsTheHiddenWindowForward) {
  store_hidden_window();
  ChildProcess first({"zelvar", "--minimized"}, {.program = ZELVAR_PROGRAM});
  ASSERT_TRUE(eventually(listening));
  // Started in the tray: nothing on screen (given time to appear if it were to).
  EXPECT_TRUE(nothing_happens_within(std::chrono::milliseconds(1500),
                                     [] { return visible_program_windows() != 0; }));
  EXPECT_EQ(visible_program_windows(), 0);

  ChildProcess second({"zelvar", "--minimized"}, {.program = ZELVAR_PROGRAM});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_TRUE(eventually([] { return visible_program_windows() == 1; }));
  EXPECT_TRUE(eventually([] { return active_window_name() == "Zelvar\n"; }));

  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kSocket)));
}

TEST_F(GtkSingleInstance, SecondLaunchUnminimizesTheWindow) {
  ChildProcess first({"zelvar"}, {.program = ZELVAR_PROGRAM});
  ASSERT_TRUE(eventually(listening));
  ASSERT_TRUE(eventually([] { return visible_program_windows() == 1; }));
  (void)command_output(
      {"xdotool", "search", "--onlyvisible", "--name", "^Zelvar$", "windowminimize"});
  ASSERT_TRUE(eventually([] { return visible_program_windows() == 0; }));

  ChildProcess second({"zelvar"}, {.program = ZELVAR_PROGRAM});
  EXPECT_TRUE(exited_with(second.wait_for_exit(), 0));
  EXPECT_TRUE(eventually([] { return visible_program_windows() == 1; }));

  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_for_exit(), 0));
}

}  // namespace
}  // namespace zelvar
