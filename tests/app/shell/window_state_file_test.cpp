/*
 * Checks the JSON text of window records in both directions, without touching a file or a window.
 * Writing is compared with exact text, then with what parsing that text gives back. Reading runs
 * through a table of inputs, each with the records it must yield or nothing at all. Parsing is all
 * or nothing: one bad record makes the whole text count as unreadable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/window_state_file.h"

namespace zelvar {
namespace {

// A first run at scale 1: 1360 x 860 at (100, 80), never moved, visible at exit.
const WindowStates kFirstRun = {
    {"main", {.width = 1360, .height = 860, .x = 100, .y = 80}},
};

// The record above sets four of these ten fields; the other six values come from the record's
// defaults. The text is compared byte for byte, so field order, indentation and spacing are part
// of the format.
const char* const kFirstRunFile =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1360,\n"
    "    \"height\": 860,\n"
    "    \"x\": 100,\n"
    "    \"y\": 80,\n"
    "    \"prev_x\": 0,\n"
    "    \"prev_y\": 0,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

TEST(WindowStateFile, WritesFourteenLinesWithoutAFinalLineBreak) {
  std::string written = format_window_states(kFirstRun);
  EXPECT_EQ(written, kFirstRunFile);
  // Thirteen breaks separate fourteen lines; a final line break would make it 14.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 13);
  EXPECT_NE(written.back(), '\n');
}

TEST(WindowStateFile, WritesNoRecordsAsEmptyBraces) {
  EXPECT_EQ(format_window_states({}), "{}");
}

TEST(WindowStateFile, WritesEveryFieldAtTheEdgesOfItsType) {
  // The smallest 32-bit int is written as a subtraction because 2147483648 by itself does not fit
  // that type. The second record is all defaults, and its name has quotes in it to check that keys
  // are escaped on writing and restored on reading.
  WindowStates states = {
      {"main",
       {.width = 4294967295u,
        .height = 0,
        .x = -2147483647 - 1,
        .y = 2147483647,
        .prev_x = -5,
        .prev_y = 7,
        .maximized = true,
        .visible = false,
        .decorated = false,
        .fullscreen = true}},
      {"other \"quoted\"", {}},
  };
  auto written = format_window_states(states);
  EXPECT_THAT(written, ::testing::HasSubstr("\"width\": 4294967295,\n"));
  EXPECT_THAT(written, ::testing::HasSubstr("\"x\": -2147483648,\n"));
  EXPECT_THAT(written, ::testing::HasSubstr("\"other \\\"quoted\\\"\": {\n"));
  EXPECT_EQ(parse_window_states(written), states);
  // A record that knows its position has exactly the ten fields; one that does not says so last.
  EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("position_known")));
  // Only the flag changes, so the extra line must follow "fullscreen", which now needs a comma
  // after it. Reading it back must keep the flag false.
  states["main"].position_known = false;
  written = format_window_states(states);
  EXPECT_THAT(written,
              ::testing::HasSubstr("\"fullscreen\": true,\n    \"position_known\": false\n  }"));
  EXPECT_EQ(parse_window_states(written), states);
}

TEST(WindowStateFile, ReadsOnlyFilesWhereEveryRecordIsComplete) {
  // The ten fields of one record, with a slot for changes.
  auto main_with = [](const std::string& fields) { return R"({"main": {)" + fields + "}}"; };
  // There are no braces around the fields, so a row can append more of them or place them in
  // several windows. The six numbers all differ, so a mix-up between two fields shows.
  const std::string ten =
      R"("width": 800, "height": 600, "x": -10, "y": 20, "prev_x": 1, "prev_y": 2,
         "maximized": true, "visible": false, "decorated": true, "fullscreen": false)";
  // The ten fields with the first `from` replaced by `to`.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string fields = ten;
    // `from` must occur in the fields: otherwise find gives npos and replace throws. Only the
    // first match changes, so "false" hits "visible", while "prev_y" is given with its name
    // because a bare 2 would hit the 20 of "y".
    fields.replace(fields.find(from), from.size(), to);
    return main_with(fields);
  };
  // The fields left out keep their defaults, which agree with the text above: decorated is true,
  // fullscreen is false and the position is known.
  const WindowStateRecord expected{.width = 800,
                                   .height = 600,
                                   .x = -10,
                                   .y = 20,
                                   .prev_x = 1,
                                   .prev_y = 2,
                                   .maximized = true,
                                   .visible = false};
  WindowStateRecord unknown_position = expected;
  unknown_position.position_known = false;
  // No value in `states` means the text is refused. That differs from an empty map, which is the
  // good result for "{}".
  struct Row {
    std::string name, text;
    std::optional<WindowStates> states;
  };
  // The limits are tried from both sides: width 4294967295 is read, 4294967296 is not. The way a
  // number is written counts too, so 8e2 is refused although it equals 800. A known field given
  // twice is refused even with equal values, whereas an unknown one may repeat.
  std::vector<Row> rows = {
      {"the written form", kFirstRunFile, kFirstRun},
      {"fields in another order",
       R"({"main": {"fullscreen": false, "decorated": true, "visible": false, "maximized": true,
          "prev_y": 2, "prev_x": 1, "y": 20, "x": -10, "height": 600, "width": 800}})",
       WindowStates{{"main", expected}}},
      {"extra members ignored", main_with(ten + R"(, "extra": [1, {"x": "no"}], "note": null)"),
       WindowStates{{"main", expected}}},
      {"extra members repeated are still ignored", main_with(ten + R"(, "note": 1, "note": 2)"),
       WindowStates{{"main", expected}}},
      {"two windows", R"({"a": {)" + ten + R"(}, "b": {)" + ten + "}}",
       WindowStates{{"a", expected}, {"b", expected}}},
      {"no windows", "{}", WindowStates{}},
      {"largest width and smallest x",
       main_with(R"("width": 4294967295, "height": 1, "x": -2147483648, "y": 2147483647,
          "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true,
          "fullscreen": false)"),
       WindowStates{
           {"main", {.width = 4294967295u, .height = 1, .x = -2147483647 - 1, .y = 2147483647}}}},
      {"position said known", main_with(ten + R"(, "position_known": true)"),
       WindowStates{{"main", expected}}},
      {"position unknown", main_with(ten + R"(, "position_known": false)"),
       WindowStates{{"main", unknown_position}}},
      // Whole file ignored from here on.
      {"missing fullscreen",
       main_with(R"("width": 800, "height": 600, "x": -10, "y": 20, "prev_x": 1, "prev_y": 2,
          "maximized": true, "visible": false, "decorated": true)"),
       std::nullopt},
      {"negative width", changed("800", "-800"), std::nullopt},
      {"width past 32 bits", changed("800", "4294967296"), std::nullopt},
      {"x past 32 bits", changed("-10", "2147483648"), std::nullopt},
      {"prev_y below 32 bits", changed("\"prev_y\": 2", "\"prev_y\": -2147483649"), std::nullopt},
      {"width as a fraction", changed("800", "800.5"), std::nullopt},
      {"width written as a float", changed("800", "8e2"), std::nullopt},
      {"width as a string", changed("800", "\"800\""), std::nullopt},
      {"visible as a number", changed("false", "0"), std::nullopt},
      {"decorated as null", changed("\"decorated\": true", "\"decorated\": null"), std::nullopt},
      {"duplicated field", main_with(ten + R"(, "width": 900)"), std::nullopt},
      {"position_known as a number", main_with(ten + R"(, "position_known": 0)"), std::nullopt},
      {"position_known twice",
       main_with(ten + R"(, "position_known": false, "position_known": false)"), std::nullopt},
      {"duplicated field with the same value", main_with(ten + R"(, "x": -10)"), std::nullopt},
      {"duplicated window", R"({"main": {)" + ten + R"(}, "main": {)" + ten + "}}", std::nullopt},
      {"record that is not an object", R"({"main": [1, 2]})", std::nullopt},
      {"one bad record spoils the others", R"({"a": {)" + ten + R"(}, "b": {"width": 1}})",
       std::nullopt},
      {"top level not an object", "[]", std::nullopt},
      {"not JSON", "{\"main\": {", std::nullopt},
      {"empty file", "", std::nullopt},
      {"trailing garbage", std::string(kFirstRunFile) + "x", std::nullopt},
  };
  // Comparing the optionals covers both outcomes in one check: a refused text must equal nullopt,
  // a good one must match every record. A failing row does not stop the later ones, and the trace
  // names it.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_window_states(row.text), row.states);
  }
}

}  // namespace
}  // namespace zelvar
