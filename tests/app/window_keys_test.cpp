/*
 * Checks the rules behind the main window's keys, zoom levels and spelling languages, and the
 * settings file that keeps the zoom. The rules are plain functions, tested mostly through tables
 * of input and expected result, with a trace that names the failing row. The file tests go from
 * text to disk: first parsing and formatting alone, then loading and saving under a temporary
 * home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temporary_home.h"
#include "window/settings_file.h"
#include "window/window_keys.h"

namespace zelvar {
namespace {

// The flags go in the order control, shift, alt, so key("left", false, false, true) is Alt+Left.
toolkit::Shortcut key(std::string name, bool control = false, bool shift = false,
                      bool alt = false) {
  return {.name = std::move(name), .control = control, .shift = shift, .alt = alt};
}

TEST(WindowKeys, EachShortcutHasItsAction) {
  struct Case {
    toolkit::Shortcut shortcut;
    WindowAction action;
  };
  // Modifiers must match exactly: Ctrl+F finds, but Ctrl+Shift+F stays with the page. Zooming in
  // has several rows because the plus sign reaches the window under different names: "plus" with
  // Shift, "equal" without, and "kp_add" from the keypad.
  std::vector<Case> cases = {
      {key("f5"), WindowAction::Reload},
      {key("r", true), WindowAction::Reload},
      {key("r", true, true), WindowAction::ReloadBypassingCache},
      {key("f5", false, true), WindowAction::ReloadBypassingCache},
      {key("left", false, false, true), WindowAction::Back},
      {key("right", false, false, true), WindowAction::Forward},
      {key("mouse-back"), WindowAction::Back},
      {key("mouse-forward"), WindowAction::Forward},
      {key("f", true), WindowAction::Find},
      {key("p", true), WindowAction::Print},
      {key("f11"), WindowAction::ToggleFullScreen},
      {key("plus", true, true), WindowAction::ZoomIn},
      {key("equal", true), WindowAction::ZoomIn},
      {key("kp_add", true), WindowAction::ZoomIn},
      {key("wheel-up", true), WindowAction::ZoomIn},
      {key("minus", true), WindowAction::ZoomOut},
      {key("kp_subtract", true), WindowAction::ZoomOut},
      {key("wheel-down", true), WindowAction::ZoomOut},
      {key("0", true), WindowAction::ZoomReset},
      // Left to the page.
      {key("left"), WindowAction::None},
      {key("left", true), WindowAction::None},
      {key("r"), WindowAction::None},
      {key("f"), WindowAction::None},
      {key("f", true, true), WindowAction::None},
      {key("f5", true), WindowAction::None},
      {key("f11", true), WindowAction::None},
      {key("f11", false, true), WindowAction::None},
      {key("plus"), WindowAction::None},
      {key("wheel-up"), WindowAction::None},
      {key("0"), WindowAction::None},
      {key("q", true), WindowAction::None},
  };
  for (auto& [shortcut, action] : cases) {
    // All rows share one EXPECT line, so the trace is what tells which shortcut failed.
    SCOPED_TRACE(shortcut.name + (shortcut.control ? " ctrl" : "") +
                 (shortcut.shift ? " shift" : "") + (shortcut.alt ? " alt" : ""));
    EXPECT_EQ(window_action(shortcut), action);
  }
}

TEST(WindowKeys, ZoomMovesThroughTheBrowserStepsAndStopsAtTheEnds) {
  // The second argument is the direction, 1 for up and -1 for down. At 0.5 and 3.0 a further step
  // returns the same level.
  EXPECT_DOUBLE_EQ(next_zoom(1.0, 1), 1.1);
  EXPECT_DOUBLE_EQ(next_zoom(1.0, -1), 0.9);
  EXPECT_DOUBLE_EQ(next_zoom(0.67, -1), 0.5);
  EXPECT_DOUBLE_EQ(next_zoom(0.5, -1), 0.5);
  EXPECT_DOUBLE_EQ(next_zoom(2.5, 1), 3.0);
  EXPECT_DOUBLE_EQ(next_zoom(3.0, 1), 3.0);
  // A level between steps (from a hand-edited file) goes to the neighbouring step.
  EXPECT_DOUBLE_EQ(next_zoom(1.3, 1), 1.5);
  // 1.3 lies between the steps 1.25 and 1.5. Rounding to the nearest step before moving would give
  // a level below 1.25 here.
  EXPECT_DOUBLE_EQ(next_zoom(1.3, -1), 1.25);
}

TEST(WindowKeys, SpellingLanguagesAreTheUsersThenFrench) {
  struct Case {
    std::string language, lang;
    std::vector<std::string> expected;
  };
  // The first string is a colon-separated list and comes before the second, whose encoding and
  // modifier are cut off: "en_US.UTF-8@euro" counts as en_US. "C" and "POSIX" name no language,
  // and empty or repeated parts are dropped. fr_FR is added at the end unless a French variant is
  // already there, as with fr_CA.
  std::vector<Case> cases = {
      {"", "fr_FR.UTF-8", {"fr_FR"}},
      {"", "en_US.UTF-8", {"en_US", "fr_FR"}},
      {"de_DE:en_GB:en", "de_DE.UTF-8", {"de_DE", "en_GB", "en", "fr_FR"}},
      {"", "C.UTF-8", {"fr_FR"}},
      {"", "", {"fr_FR"}},
      {"fr_CA", "en_US.UTF-8@euro", {"fr_CA", "en_US"}},
      {"en_US::en_US", "POSIX", {"en_US", "fr_FR"}},
  };
  for (auto& [language, lang, expected] : cases) {
    SCOPED_TRACE(language + " / " + lang);
    EXPECT_EQ(spelling_languages(language, lang), expected);
  }
}

TEST(SettingsFile, ReaderAcceptsOnlyAZoomInRange) {
  struct Case {
    std::string text;
    std::optional<double> zoom;  // nothing: refused
  };
  // Both ends of the range, 0.5 and 3, are accepted. A missing zoom means 1.0 and unknown keys are
  // ignored, but a zoom of the wrong type or out of range refuses the whole text instead of being
  // clamped.
  std::vector<Case> cases = {
      {R"({"zoom": 1.25})", 1.25},
      {R"({"zoom": 3})", 3.0},
      {R"({"zoom": 0.5, "later": true})", 0.5},
      {R"({})", 1.0},
      {R"({"zoom": 0.49})", std::nullopt},
      {R"({"zoom": 3.01})", std::nullopt},
      {R"({"zoom": "1.5"})", std::nullopt},
      {R"({"zoom": null})", std::nullopt},
      {R"([1.5])", std::nullopt},
      {R"({"zoom": 1.5)", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& [text, zoom] : cases) {
    SCOPED_TRACE(text);
    auto settings = parse_settings(text);
    // ASSERT stops the test on a mismatch, so the dereference of `settings` below happens only
    // when it holds a value.
    ASSERT_EQ(settings.has_value(), zoom.has_value());
    if (zoom) {
      EXPECT_DOUBLE_EQ(settings->zoom, *zoom);
    }
  }
  auto round_trip = parse_settings(format_settings({.zoom = 1.75}));
  ASSERT_TRUE(round_trip);
  EXPECT_DOUBLE_EQ(round_trip->zoom, 1.75);
}

TEST(SettingsFile, ABadFileGivesTheDefaultsAndAGoodOneIsWrittenWhole) {
  // The temporary home has to be in place before settings_path is asked, as the path is expected
  // inside its configuration folder.
  TemporaryHome home;
  auto path = settings_path("app.zelvar.desktop");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.config() / "app.zelvar.desktop" / "settings.json");
  EXPECT_EQ(load_settings(*path), ProgramSettings{});  // no file yet

  ASSERT_TRUE(save_settings(*path, {.zoom = 1.5}));
  EXPECT_DOUBLE_EQ(load_settings(*path).zoom, 1.5);
  // Exactly one entry in the folder: saving must leave no temporary file beside settings.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path->parent_path()), {}), 1);

  // 9 is above the upper end of 3, so loading must give the default settings, not the nearest
  // allowed zoom.
  std::ofstream(*path, std::ios::trunc) << "{\"zoom\": 9}";
  EXPECT_EQ(load_settings(*path), ProgramSettings{});
  // Each bad case needs the name free first: neither create_directory nor mkfifo can take the
  // place of an existing file.
  std::filesystem::remove(*path);
  std::filesystem::create_directory(*path);  // a folder where the file should be
  EXPECT_EQ(load_settings(*path), ProgramSettings{});
  std::filesystem::remove(*path);
  std::ofstream(*path) << std::string(100 * 1024, ' ') << "{}";  // far too large
  EXPECT_EQ(load_settings(*path), ProgramSettings{});
  // A FIFO swapped in for the file has no writer: reading it would block the start for good.
  std::filesystem::remove(*path);
  // If load_settings ever waited on the FIFO, this test would hang instead of failing, so a
  // timeout here points to the way the file is opened.
  ASSERT_EQ(mkfifo(path->c_str(), 0600), 0);
  EXPECT_EQ(load_settings(*path), ProgramSettings{});
}

}  // namespace
}  // namespace zelvar
