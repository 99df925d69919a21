#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app.h"

namespace zelvar {

// What the main window's keys and mouse buttons do, besides Ctrl+Q and Ctrl+W.
enum class WindowAction {
  None,
  Reload,                // F5, Ctrl+R
  ReloadBypassingCache,  // Ctrl+Shift+R, Shift+F5
  Back,                  // Alt+Left, the mouse's back button
  Forward,               // Alt+Right, the mouse's forward button
  Find,                  // Ctrl+F
  Print,                 // Ctrl+P
  ZoomIn,                // Ctrl+plus (and Ctrl+=, the key it shares), Ctrl+wheel up
  ZoomOut,               // Ctrl+minus, Ctrl+wheel down
  ZoomReset,             // Ctrl+0
  ToggleFullScreen,      // F11
};

WindowAction window_action(const toolkit::Shortcut& shortcut);

// The browser's zoom steps, 50 % to 300 %.
inline constexpr std::array<double, 13> kZoomSteps = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                      1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// The next step above (`direction` > 0) or below `current`; the same at either end.
double next_zoom(double current, int direction);

// Dictionaries to ask for: the user's languages from LANGUAGE (a colon-separated list) and
// LANG, each as "fr_FR" or "fr", in order and once each, then French, the application's
// language, unless one of them is French already. "C" and "POSIX" name no language.
std::vector<std::string> spelling_languages(std::string_view language, std::string_view lang);

// The main window's shortcut handler: runs the action on the window labelled "main" and keeps
// the zoom in the settings file. True when the shortcut was one of the program's.
bool on_main_window_shortcut(toolkit::App& app, const toolkit::Shortcut& shortcut);

// Sets the main window's zoom from the settings file.
void restore_zoom(toolkit::App& app, toolkit::Window& window);

}  // namespace zelvar
