/*
 * Fits windows to a monitor in physical pixels. Width and height are handled independently, and a
 * side of the area that is zero or negative counts as unknown and limits nothing.
 */
#include "toolkit/window_fit.h"

#include <algorithm>
#include <cmath>

namespace toolkit {

namespace {

// Rounds to the nearest pixel with halves away from zero: 333 at scale 1.5 is 499.5 and becomes
// 500.
int physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

// One side of a window against the same side of the area: its start and its length.
struct Span {
  int start = 0;
  int length = 0;
};

Span fit_span(Span window, Span area) {
  // A window that is short enough keeps its start too, even if it lies partly outside the area;
  // only one that is too long is moved.
  if (area.length <= 0 || window.length <= area.length)
    return window;
  return {area.start, area.length};
}

}  // namespace

PhysicalRect usable_area(const Monitor& monitor) {
  // Both sides must be positive, otherwise the monitor's full rectangle is used.
  if (monitor.work_area.size.width > 0 && monitor.work_area.size.height > 0)
    return monitor.work_area;
  return {monitor.position, monitor.size};
}

std::optional<Monitor> opening_monitor(const std::vector<Monitor>& monitors) {
  auto primary = std::ranges::find_if(monitors, &Monitor::primary);
  if (primary != monitors.end())
    return *primary;
  if (monitors.empty())
    return std::nullopt;
  return monitors.front();
}

// A minimum of 800x600 at scale 1.5 becomes 1200x900; in an area of 1000x1000 it is cut to
// 1000x900.
PhysicalSize fit_minimum_size(LogicalSize minimum, double scale, PhysicalSize area) {
  PhysicalSize wanted{physical(minimum.width, scale), physical(minimum.height, scale)};
  return {area.width > 0 ? std::min(wanted.width, area.width) : wanted.width,
          area.height > 0 ? std::min(wanted.height, area.height) : wanted.height};
}

PhysicalRect fit_into_work_area(PhysicalRect window, PhysicalRect area) {
  Span across =
      fit_span({window.position.x, window.size.width}, {area.position.x, area.size.width});
  Span down =
      fit_span({window.position.y, window.size.height}, {area.position.y, area.size.height});
  return {{across.start, down.start}, {across.length, down.length}};
}

}  // namespace toolkit
