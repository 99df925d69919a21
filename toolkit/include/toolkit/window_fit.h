#pragma once

#include <optional>
#include <vector>

#include "toolkit/events.h"
#include "toolkit/window.h"

namespace toolkit {

// Keeping windows inside the part of a monitor that windows may use (its work area), whatever
// size they ask for or bring back from an earlier run at another scale.

// The monitor's work area; the whole monitor where the system tells none.
PhysicalRect usable_area(const Monitor& monitor);

// The monitor on which a window opens when nothing else places it: the primary one, else the
// first. Nothing when there is no monitor at all.
std::optional<Monitor> opening_monitor(const std::vector<Monitor>& monitors);

// A window's minimum size, given in logical pixels, in physical pixels at `scale`: each side
// gives way to the area's where the area is smaller. A side of 0 in `area` limits nothing.
PhysicalSize fit_minimum_size(LogicalSize minimum, double scale, PhysicalSize area);

// `window` made to fit `area`: a side longer than the area's takes the area's length, and the
// window then starts at the area's edge along that side. A side that fits is left as it is,
// place included; a side of 0 in `area` limits nothing.
PhysicalRect fit_into_work_area(PhysicalRect window, PhysicalRect area);

}  // namespace toolkit
