#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "waiting.h"

namespace zelvar {

// What a shell command prints; how the tests ask the X server and window manager about the
// program's window, independently of the toolkit.
inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe))
      output += buffer;
    pclose(pipe);
  }
  return output;
}

// How many windows titled "Zelvar" are on screen (mapped, not minimised).
inline int visible_program_windows() {
  auto ids = command_output("xdotool search --onlyvisible --name '^Zelvar$' 2>/dev/null");
  return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

inline std::string active_window_name() {
  return command_output("xdotool getactivewindow getwindowname 2>/dev/null");
}

}  // namespace zelvar
