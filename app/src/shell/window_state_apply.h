#pragma once

#include <cstdint>

#include "shell/window_state_file.h"
#include "toolkit/error.h"
#include "toolkit/window.h"

namespace zelvar {

// Between a window and its stored record: a record turned into window operations, and a window
// read back into a record.

// A size in pixels as the window gives it, for a record: a negative one can only be nonsense
// and counts as 0.
std::uint32_t stored_size(int pixels);

// The state of a window as it is now, field by field; used when nothing usable is stored.
[[nodiscard]] toolkit::Result<WindowStateRecord> current_state(const toolkit::Window& window);

// A record that the restoration could only apply in part (a size the window refuses) is not
// applied at all: half of it, such as a removed frame without the size, would stick.
bool can_apply(const WindowStateRecord& record, StateFlags flags);

// Applies a stored record to `window` for the aspects in `flags`, step by step: decorations,
// position, size, maximised, full screen, then showing and focusing a visible one. The place
// and size are first fitted into the work area of the monitor the window lands on: a record
// that fits is applied as stored. The first failure ends it there.
[[nodiscard]] toolkit::Result<void> apply_record(toolkit::Window& window,
                                                 const WindowStateRecord& record, StateFlags flags);

// Updates `record` from what `window` says now, for the aspects in `flags`. A maximised or
// minimised window keeps its stored size and position; a zero size is never stored. Where the
// window cannot know its position (Wayland) the stored one is kept. The first
// failing question ends the refresh with its error, keeping the fields set so far.
[[nodiscard]] toolkit::Result<void> refresh_record(WindowStateRecord& record,
                                                   const toolkit::Window& window, StateFlags flags);

// True when one of the four corners of the stored rectangle lies on `monitor`.
bool has_corner_on(const WindowStateRecord& record, const toolkit::Monitor& monitor);

}  // namespace zelvar
