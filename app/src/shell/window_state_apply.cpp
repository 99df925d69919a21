#include "shell/window_state_apply.h"

#include <algorithm>
#include <limits>

#include "toolkit/window_fit.h"

namespace zelvar {

namespace {

using toolkit::Result;
using toolkit::Window;

int to_int(std::uint32_t value) {
  return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

bool lies_on(std::int64_t px, std::int64_t py, const toolkit::Monitor& monitor) {
  std::int64_t left = monitor.position.x;
  std::int64_t top = monitor.position.y;
  return left <= px && px < left + monitor.size.width && top <= py &&
         py < top + monitor.size.height;
}

// Where and how large the record puts the window. A maximised window goes back where it was
// before maximising, so that un-maximising it later lands there.
toolkit::PhysicalRect placed_rect(const WindowStateRecord& record) {
  toolkit::PhysicalPosition position = record.maximized
                                           ? toolkit::PhysicalPosition{record.prev_x, record.prev_y}
                                           : toolkit::PhysicalPosition{record.x, record.y};
  return {position, {to_int(record.width), to_int(record.height)}};
}

// The steps after the place and size: maximised, full screen, then showing and focusing.
Result<void> apply_window_modes(Window& window, const WindowStateRecord& record, StateFlags flags) {
  if (flags.has(StateFlag::Maximized) && record.maximized)
    TOOLKIT_TRY(window.maximize());
  if (flags.has(StateFlag::Fullscreen))
    TOOLKIT_TRY(window.set_fullscreen(record.fullscreen));
  if (flags.has(StateFlag::Visible) && record.visible) {
    TOOLKIT_TRY(window.show());
    return window.set_focus();
  }
  return {};
}

}  // namespace

std::uint32_t stored_size(int pixels) {
  return pixels < 0 ? 0 : static_cast<std::uint32_t>(pixels);
}

Result<WindowStateRecord> current_state(const Window& window) {
  auto size = window.inner_size();
  TOOLKIT_TRY(size);
  // Where the position cannot be known (Wayland) the record says so, and a display that knows
  // positions later centres the window as on a first run.
  toolkit::PhysicalPosition position_now;
  if (window.knows_position()) {
    auto position = window.outer_position();
    TOOLKIT_TRY(position);
    position_now = *position;
  }
  auto maximized = window.is_maximized();
  TOOLKIT_TRY(maximized);
  auto visible = window.is_visible();
  TOOLKIT_TRY(visible);
  auto decorated = window.is_decorated();
  TOOLKIT_TRY(decorated);
  auto fullscreen = window.is_fullscreen();
  TOOLKIT_TRY(fullscreen);
  return WindowStateRecord{
      .width = stored_size(size->width),
      .height = stored_size(size->height),
      .x = position_now.x,
      .y = position_now.y,
      .maximized = *maximized,
      .visible = *visible,
      .decorated = *decorated,
      .fullscreen = *fullscreen,
      .position_known = window.knows_position(),
  };
}

bool can_apply(const WindowStateRecord& record, StateFlags flags) {
  return !flags.has(StateFlag::Size) || (record.width > 0 && record.height > 0);
}

Result<void> apply_record(Window& window, const WindowStateRecord& record, StateFlags flags) {
  if (flags.has(StateFlag::Decorations))
    TOOLKIT_TRY(window.set_decorations(record.decorated));
  bool apply_position = flags.has(StateFlag::Position);
  bool apply_size = flags.has(StateFlag::Size);
  if (!apply_position && !apply_size) {
    return apply_window_modes(window, record, flags);
  }
  auto monitors = window.available_monitors();
  TOOLKIT_TRY(monitors);
  // Without a known position (Wayland) the compositor places the window, and the stored
  // position is kept as it is for the next run on a display that can use it. A record written
  // without a known position has none to give: the window stays centred, as on a first run.
  // Off every monitor (a display removed since) the system places the window too.
  const toolkit::Monitor* home = nullptr;
  if (apply_position && window.knows_position() && record.position_known) {
    auto on_screen = std::ranges::find_if(
        *monitors, [&](const toolkit::Monitor& monitor) { return has_corner_on(record, monitor); });
    if (on_screen != monitors->end())
      home = &*on_screen;
  }
  // The window comes back no larger than the work area of the monitor it lands on, whatever
  // size another scale or a larger screen left in the record.
  auto opening = toolkit::opening_monitor(*monitors);
  const toolkit::Monitor* target = home ? home : (opening ? &*opening : nullptr);
  toolkit::PhysicalRect fitted = placed_rect(record);
  if (target)
    fitted = toolkit::fit_into_work_area(fitted, toolkit::usable_area(*target));
  if (home)
    TOOLKIT_TRY(window.set_outer_position(fitted.position));
  if (apply_size)
    TOOLKIT_TRY(window.set_inner_size(fitted.size));
  return apply_window_modes(window, record, flags);
}

Result<void> refresh_record(WindowStateRecord& record, const Window& window, StateFlags flags) {
  bool maximized = false;
  if (flags.has(StateFlag::Size) || flags.has(StateFlag::Position) ||
      flags.has(StateFlag::Maximized)) {
    auto answer = window.is_maximized();
    TOOLKIT_TRY(answer);
    maximized = *answer;
  }
  bool minimized = false;
  if (flags.has(StateFlag::Size) || flags.has(StateFlag::Position)) {
    auto answer = window.is_minimized();
    TOOLKIT_TRY(answer);
    minimized = *answer;
  }
  if (flags.has(StateFlag::Maximized))
    record.maximized = maximized;
  if (flags.has(StateFlag::Fullscreen)) {
    auto answer = window.is_fullscreen();
    TOOLKIT_TRY(answer);
    record.fullscreen = *answer;
  }
  if (flags.has(StateFlag::Decorations)) {
    auto answer = window.is_decorated();
    TOOLKIT_TRY(answer);
    record.decorated = *answer;
  }
  if (flags.has(StateFlag::Visible)) {
    auto answer = window.is_visible();
    TOOLKIT_TRY(answer);
    record.visible = *answer;
  }
  bool normal = !maximized && !minimized;
  if (flags.has(StateFlag::Size) && normal) {
    auto size = window.inner_size();
    TOOLKIT_TRY(size);
    if (size->width > 0 && size->height > 0) {
      record.width = stored_size(size->width);
      record.height = stored_size(size->height);
    }
  }
  if (flags.has(StateFlag::Position) && normal && window.knows_position()) {
    auto position = window.outer_position();
    TOOLKIT_TRY(position);
    record.x = position->x;
    record.y = position->y;
    record.position_known = true;
  }
  return {};
}

bool has_corner_on(const WindowStateRecord& record, const toolkit::Monitor& monitor) {
  std::int64_t left = record.x;
  std::int64_t top = record.y;
  std::int64_t right = left + record.width;
  std::int64_t bottom = top + record.height;
  return lies_on(left, top, monitor) || lies_on(right, top, monitor) ||
         lies_on(left, bottom, monitor) || lies_on(right, bottom, monitor);
}

}  // namespace zelvar
