/*
 * Converts window records to JSON text and back, without touching the disk. Reading is all or
 * nothing: the text is parsed while a callback watches for repeated names, then each member of the
 * top-level object is checked field by field, and one bad record refuses the whole text. Writing
 * produces the same fields that reading demands, so the two sides must change together.
 */
#include "shell/window_state_file.h"

#include <array>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvar {

namespace {

using nlohmann::json;

// Reading requires all of these in every record: a name added here makes files written earlier
// unreadable, and format_window_states has to write it too.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen",
};

// Written only when false, so that a record with a known position keeps the ten-field form.
constexpr const char* kPositionKnown = "position_known";

bool is_field_name(std::string_view name) {
  for (auto field : kFieldNames) {
    if (field == name)
      return true;
  }
  return name == kPositionKnown;
}

// The JSON reader keeps the last of two members with the same name without a word, so repeats
// are caught while parsing: a repeated label, or a repeated field inside a record.
class RepeatDetector {
 public:
  // The parser reports the keys of the outer object at depth 1 (labels) and those of a record at
  // depth 2 (fields). In {"main": {"x": 1, "x": 2}} the second x is already in the innermost set,
  // so the flag goes up. Unknown names inside a record may repeat, since nothing reads them.
  // Returning true keeps every value, which also keeps the starts and ends of objects paired.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        names_.emplace_back();
        break;
      case json::parse_event_t::object_end:
        names_.pop_back();
        break;
      case json::parse_event_t::key: {
        const auto& name = parsed.get_ref<const std::string&>();
        bool counted = depth == 1 || (depth == 2 && is_field_name(name));
        if (counted && !names_.back().insert(name).second)
          *repeated_ = true;
        break;
      }
      default:
        break;
    }
    return true;
  }

  explicit RepeatDetector(bool* repeated) : repeated_(repeated) {}

 private:
  // Points at the caller's flag because the parser takes the callback by value: a flag held here
  // would be set in a copy.
  bool* repeated_;
  std::vector<std::set<std::string>> names_;
};

// The parser stores a non-negative integer as unsigned, and is_number_integer is true for that
// too, so the unsigned case comes first. It skips the check against low, which is sound only while
// low is not above 0. For a width, 4294967296 fails against high, -1 fails against low, and 1.0 is
// refused as floating-point.
std::optional<std::int64_t> integer_within(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < low || number > high)
      return std::nullopt;
    return number;
  }
  return std::nullopt;  // floating-point numbers and everything else
}

// The field must exist, since at() throws for a missing one; read_record checks that beforehand.
// On a refusal out keeps its value.
bool read_unsigned(const json& record, const char* name, std::uint32_t& out) {
  auto value = integer_within(record.at(name), 0, std::numeric_limits<std::uint32_t>::max());
  if (value)
    out = static_cast<std::uint32_t>(*value);
  return value.has_value();
}

bool read_signed(const json& record, const char* name, std::int32_t& out) {
  auto value = integer_within(record.at(name), std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max());
  if (value)
    out = static_cast<std::int32_t>(*value);
  return value.has_value();
}

bool read_bool(const json& record, const char* name, bool& out) {
  const auto& value = record.at(name);
  if (!value.is_boolean())
    return false;
  out = value.get<bool>();
  return true;
}

std::optional<WindowStateRecord> read_record(const json& value) {
  if (!value.is_object())
    return std::nullopt;
  for (auto field : kFieldNames) {
    if (!value.contains(field))
      return std::nullopt;
  }
  WindowStateRecord record;
  bool ok = read_unsigned(value, "width", record.width) &&
            read_unsigned(value, "height", record.height) && read_signed(value, "x", record.x) &&
            read_signed(value, "y", record.y) && read_signed(value, "prev_x", record.prev_x) &&
            read_signed(value, "prev_y", record.prev_y) &&
            read_bool(value, "maximized", record.maximized) &&
            read_bool(value, "visible", record.visible) &&
            read_bool(value, "decorated", record.decorated) &&
            read_bool(value, "fullscreen", record.fullscreen);
  // Optional, unlike the ten: when it is absent the record keeps its default, but a value that is
  // not a boolean refuses the record.
  if (ok && value.contains(kPositionKnown))
    ok = read_bool(value, kPositionKnown, record.position_known);
  if (!ok)
    return std::nullopt;
  return record;
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
  bool repeated = false;
  json document = json::parse(text, RepeatDetector(&repeated), /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows only as a discarded document.
  if (document.is_discarded() || repeated || !document.is_object())
    return std::nullopt;
  WindowStates states;
  for (const auto& [label, value] : document.items()) {
    auto record = read_record(value);
    if (!record)
      return std::nullopt;
    states.emplace(label, *record);
  }
  return states;
}

std::string format_window_states(const WindowStates& states) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, record] : states) {
    // Each inner pair starts with a string, so the library builds an object rather than an array,
    // and the ordered type keeps the fields in this order.
    document[label] = {
        {"width", record.width},
        {"height", record.height},
        {"x", record.x},
        {"y", record.y},
        {"prev_x", record.prev_x},
        {"prev_y", record.prev_y},
        {"maximized", record.maximized},
        {"visible", record.visible},
        {"decorated", record.decorated},
        {"fullscreen", record.fullscreen},
    };
    if (!record.position_known)
      document[label][kPositionKnown] = false;
  }
  // A label that is not valid UTF-8 is written with U+FFFD rather than failing the save.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvar
