// The window-state file read at start.
//
// Input: the file's text.
// Properties: nothing crashes on any text; what the reader accepts, written again, reads back
// to the same records; and records built from the input, written, read back unchanged.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "shell/window_state_file.h"
#include "toolkit/utf8.h"

namespace {

using zelvar::WindowStateRecord;
using zelvar::WindowStates;

void check_written_form_reads_back(const WindowStates& states) {
  auto text = zelvar::format_window_states(states);
  auto again = zelvar::parse_window_states(text);
  fuzz::check(again.has_value(), "the written form reads", text);
  fuzz::check(*again == states, "the written form reads back to the same records", text);
  fuzz::check(zelvar::format_window_states(*again) == text, "writing is stable", text);
}

// Records made from raw bytes: every field takes any value of its type, and labels any text
// (made valid UTF-8, as JSON text must be).
WindowStates records_from(std::string_view bytes) {
  WindowStates states;
  constexpr std::size_t kRecordBytes = 4 * 6 + 1;
  constexpr std::size_t kMaxRecords = 8;  // more only make each run slower
  while (bytes.size() >= kRecordBytes && states.size() < kMaxRecords) {
    std::uint32_t numbers[6];
    std::memcpy(numbers, bytes.data(), sizeof numbers);
    auto flags = static_cast<std::uint8_t>(bytes[24]);
    bytes.remove_prefix(kRecordBytes);
    std::size_t label_size = std::min<std::size_t>(flags >> 4, bytes.size());
    std::string label = toolkit::utf8::make_valid(bytes.substr(0, label_size));
    bytes.remove_prefix(label_size);
    states[label] = WindowStateRecord{
        .width = numbers[0],
        .height = numbers[1],
        .x = static_cast<std::int32_t>(numbers[2]),
        .y = static_cast<std::int32_t>(numbers[3]),
        .prev_x = static_cast<std::int32_t>(numbers[4]),
        .prev_y = static_cast<std::int32_t>(numbers[5]),
        .maximized = (flags & 1) != 0,
        .visible = (flags & 2) != 0,
        .decorated = (flags & 4) != 0,
        .fullscreen = (flags & 8) != 0,
    };
  }
  return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto states = zelvar::parse_window_states(text))
    check_written_form_reads_back(*states);
  check_written_form_reads_back(records_from(text));
  return 0;
}
