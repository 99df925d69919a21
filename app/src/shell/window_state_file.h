#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar {

// Which aspects of a window are saved and restored, as a bit set.
enum class StateFlag : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};

struct StateFlags {
  std::uint32_t bits = 0;
  bool has(StateFlag flag) const { return (bits & static_cast<std::uint32_t>(flag)) != 0; }
};

inline constexpr StateFlags kAllStateFlags{63};

// The remembered state of one window. Sizes and positions are physical pixels; the position is
// the outer top-left corner in screen coordinates.
struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The position before the latest move: where a maximised window goes back to.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // False when the record was written where a window cannot know its position (Wayland): x, y,
  // prev_x and prev_y then mean nothing, and a display that can place the window centres it.
  bool position_known = true;
  bool operator==(const WindowStateRecord&) const = default;
};

// Records by window label.
using WindowStates = std::map<std::string, WindowStateRecord>;

// Reads the state file. Every record must hold each of the ten fields exactly once, each
// fitting its type; "position_known" may follow them, a boolean, at most once (a record without
// it knows its position); other members are ignored. Anything else (not JSON, another shape, a
// missing, repeated or out-of-range field, a repeated label) gives nothing: the whole file
// counts as absent.
std::optional<WindowStates> parse_window_states(std::string_view text);

// The written form: two spaces of indentation per level, the fields in their fixed order, then
// "position_known": false only for a record whose position is unknown; "{}" for no records, no
// line break at the end.
std::string format_window_states(const WindowStates& states);

}  // namespace zelvar
