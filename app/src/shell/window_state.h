#pragma once

#include <string>

#include "shell/window_state_file.h"
#include "toolkit/facility.h"
#include "toolkit/window.h"

namespace zelvar {

struct WindowStateSettings {
  std::string file_name = ".window-state.json";
  StateFlags flags = kAllStateFlags;
};

// Remembers each window's size, position, maximised and full-screen state, decorations and
// visibility from one run to the next: read at start, applied while a window is created,
// followed while it moves and resizes, written at exit into the user's configuration folder.
toolkit::Facility window_state_facility(WindowStateSettings settings = {});

// Updates `record` from what `window` says now, for the aspects in `flags`. A maximised or
// minimised window keeps its stored size and position; a zero size is never stored. Where the
// window cannot know its position (Wayland) the stored one is kept. The first
// failing question ends the refresh with its error, keeping the fields set so far.
[[nodiscard]] toolkit::Result<void> refresh_record(WindowStateRecord& record,
                                                   const toolkit::Window& window, StateFlags flags);

// True when one of the four corners of the stored rectangle lies on `monitor`.
bool has_corner_on(const WindowStateRecord& record, const toolkit::Monitor& monitor);

}  // namespace zelvar
