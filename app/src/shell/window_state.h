#pragma once

#include <string>

#include "shell/window_state_file.h"
#include "toolkit/facility.h"

namespace zelvar {

struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  StateFlags flags = kAllStateFlags;
};

// Remembers each window's size, position, maximised and full-screen state, decorations and
// visibility from one run to the next: read at start, applied while a window is created,
// followed while it moves and resizes, written at exit into the user's configuration folder.
toolkit::Facility window_state_facility(WindowStateSettings settings = {});

}  // namespace zelvar
