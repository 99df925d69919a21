#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"

namespace zelvar {

// What a desktop tool prints on its standard output (its complaints are dropped); how the tests
// ask the X server and window manager about the program's window, independently of the toolkit.
// A tool that does not end within the patience is killed, and what it printed so far counts.
inline std::string command_output(const std::vector<std::string>& argv) {
  ChildProcess tool(argv, {.output = Output::Pipe, .errors = Errors::Null});
  (void)tool.wait_for_exit();  // the output is the answer; a tool that failed printed nothing
  return tool.output();
}

// How many windows titled "Zelvar" are on screen (mapped, not minimised).
inline int visible_program_windows() {
  auto ids = command_output({"xdotool", "search", "--onlyvisible", "--name", "^Zelvar$"});
  return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

inline std::string active_window_name() {
  return command_output({"xdotool", "getactivewindow", "getwindowname"});
}

}  // namespace zelvar
