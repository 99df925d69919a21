/*
 * Turns shortcuts on the main window into actions and carries the page zoom from one run to the
 * next. on_main_window_shortcut has window_action name the action, then calls the window. Zoom
 * actions go through change_zoom, which takes its level from next_zoom and writes the settings
 * file only once the window has accepted it; restore_zoom reads that file back. spelling_languages
 * stands apart and works only on the text it is given.
 */
#include "window/window_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "program/records.h"
#include "window/main_window.h"
#include "window/settings_file.h"

namespace zelvar {

namespace {

// Zoom levels closer than this count as equal, which absorbs rounding in doubles. It must stay
// well below the smallest gap in kZoomSteps, 0.05 between 0.75 and 0.8.
constexpr double kSameStep = 0.001;

// All three modifiers must match, those that are up included; otherwise Ctrl+Shift+R would also
// pass as Ctrl+R.
bool is_key(const toolkit::Shortcut& shortcut, std::string_view name, bool control, bool shift,
            bool alt) {
  return shortcut.name == name && shortcut.control == control && shortcut.shift == shift &&
         shortcut.alt == alt;
}

// "fr_FR.UTF-8@euro" → "fr_FR"; "" for C and POSIX.
std::string language_name(std::string_view locale) {
  // With neither mark present the search gives npos and substr keeps the whole text. Cutting comes
  // before the comparison, so "C.UTF-8" also ends up as "C" and yields nothing.
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name == "C" || name == "POSIX")
    return {};
  return std::string(name);
}

void save_zoom(toolkit::App& app, double level) {
  auto path = settings_path(app.context().identifier);
  if (!path)
    return;  // no home folder: the zoom lasts until the program ends
  // The settings are loaded afresh and only the zoom is replaced. A file that cannot be read loads
  // as the defaults, and the save then goes ahead from those.
  auto settings = load_settings(*path);
  settings.zoom = level;
  if (auto saved = save_settings(*path, settings); !saved)
    std::fprintf(stderr, "zelvar: cannot keep the zoom level: %s\n", saved.error().message.c_str());
}

void change_zoom(toolkit::App& app, toolkit::Window& window, WindowAction action) {
  auto current = window.zoom();
  if (!current)
    return;
  double level = action == WindowAction::ZoomReset
                     ? 1.0
                     : next_zoom(*current, action == WindowAction::ZoomIn ? 1 : -1);
  // At the end of the range the level does not move: zooming in at 3.0 gives 3.0 again, so neither
  // the window nor the file is touched.
  if (std::fabs(level - *current) < kSameStep)
    return;
  if (window.set_zoom(level))
    save_zoom(app, level);
}

}  // namespace

WindowAction window_action(const toolkit::Shortcut& key) {
  // Named so that each call below spells out its modifiers: !shift means Shift must be up.
  const bool ctrl = true, shift = true, alt = true;
  if (is_key(key, "f5", !ctrl, !shift, !alt) || is_key(key, "r", ctrl, !shift, !alt))
    return WindowAction::Reload;
  if (is_key(key, "f5", !ctrl, shift, !alt) || is_key(key, "r", ctrl, shift, !alt))
    return WindowAction::ReloadBypassingCache;
  if (is_key(key, "left", !ctrl, !shift, alt) || is_key(key, "mouse-back", !ctrl, !shift, !alt))
    return WindowAction::Back;
  if (is_key(key, "right", !ctrl, !shift, alt) || is_key(key, "mouse-forward", !ctrl, !shift, !alt))
    return WindowAction::Forward;
  if (is_key(key, "f", ctrl, !shift, !alt))
    return WindowAction::Find;
  if (is_key(key, "p", ctrl, !shift, !alt))
    return WindowAction::Print;
  if (is_key(key, "f11", !ctrl, !shift, !alt))
    return WindowAction::ToggleFullScreen;
  // Plus needs Shift on many layouts, and shares its key with "=" on others.
  if (key.control && !key.alt &&
      (key.name == "plus" || key.name == "equal" || key.name == "kp_add" || key.name == "wheel-up"))
    return WindowAction::ZoomIn;
  // Shift is ignored here as well, so Ctrl+Shift+minus zooms out, whereas the reset below requires
  // Shift to be up.
  if (key.control && !key.alt &&
      (key.name == "minus" || key.name == "kp_subtract" || key.name == "wheel-down"))
    return WindowAction::ZoomOut;
  if (key.control && !key.alt && !key.shift && (key.name == "0" || key.name == "kp_0"))
    return WindowAction::ZoomReset;
  return WindowAction::None;
}

// `current` need not be a step itself: from 1.05, up gives 1.1 and down gives 1.0. A direction of
// 0 counts as down.
double next_zoom(double current, int direction) {
  if (direction > 0) {
    for (double step : kZoomSteps) {
      // The margin keeps a rounded level from being offered its own step again: 1.0999 counts as
      // 1.1 and moves on to 1.25.
      if (step > current + kSameStep)
        return step;
    }
    return kZoomSteps.back();
  }
  for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step) {
    if (*step < current - kSameStep)
      return *step;
  }
  return kZoomSteps.front();
}

// For example, "de_DE.UTF-8:fr:de_DE" with LANG "C" gives de_DE and fr: the repeat and "C" are
// dropped, and "fr" makes the fallback unnecessary.
std::vector<std::string> spelling_languages(std::string_view language, std::string_view lang) {
  std::vector<std::string> names;
  auto add = [&names](std::string_view locale) {
    std::string name = language_name(locale);
    if (!name.empty() && std::ranges::find(names, name) == names.end())
      names.push_back(name);
  };
  while (!language.empty()) {
    auto colon = language.find(':');
    add(language.substr(0, colon));
    // The last piece has no colon after it, so the rest becomes empty and the loop ends. Empty
    // pieces, as in "fr::en", are skipped by add.
    language = colon == std::string_view::npos ? "" : language.substr(colon + 1);
  }
  add(lang);
  // The underscore matters: a bare "fr" prefix would also accept "frr", which is another language.
  bool has_french = std::ranges::any_of(
      names, [](const std::string& name) { return name == "fr" || name.starts_with("fr_"); });
  if (!has_french)
    names.push_back("fr_FR");
  return names;
}

bool on_main_window_shortcut(toolkit::App& app, const toolkit::Shortcut& shortcut) {
  WindowAction action = window_action(shortcut);
  if (action == WindowAction::None)
    return false;
  // Looked up on each call, as the window may not exist; the shortcut is then reported as not
  // handled.
  auto window = app.window(kMainWindowLabel);
  if (!window)
    return false;
  // Each action only asks the view; a refusal leaves the window as it was.
  switch (action) {
    case WindowAction::Reload:
      (void)window->reload(toolkit::CacheMode::Use);
      break;
    case WindowAction::ReloadBypassingCache:
      (void)window->reload(toolkit::CacheMode::Bypass);
      break;
    case WindowAction::Back:
      (void)window->go_back();
      break;
    case WindowAction::Forward:
      (void)window->go_forward();
      break;
    case WindowAction::Find:
      (void)window->open_find_bar();
      break;
    case WindowAction::Print:
      (void)window->print_page();
      break;
    case WindowAction::ToggleFullScreen:
      // Also leaves a full screen the page asked for, as Escape does.
      if (auto fullscreen = window->is_fullscreen())
        (void)window->set_fullscreen(!*fullscreen);
      break;
    case WindowAction::ZoomIn:
    case WindowAction::ZoomOut:
    case WindowAction::ZoomReset:
      change_zoom(app, *window, action);
      break;
    // Already returned above; listed so that the switch names each WindowAction.
    case WindowAction::None:
      break;
  }
  // True even when the window refused the action, since the shortcut still belonged to the
  // program.
  return true;
}

void restore_zoom(toolkit::App& app, toolkit::Window& window) {
  auto path = settings_path(app.context().identifier);
  if (!path)
    return;
  // A missing or invalid file gives 1.0, and the window is then left alone. The level is set
  // directly, not through change_zoom, so restoring it never writes the file.
  double level = load_settings(*path).zoom;
  if (std::fabs(level - 1.0) >= kSameStep)
    (void)window.set_zoom(level);  // a refused zoom leaves the page at 100 %
}

}  // namespace zelvar
