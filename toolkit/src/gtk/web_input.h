#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "toolkit/window_features.h"

namespace toolkit {

// The shortcut a key press names, when it carries a name at all.
std::optional<Shortcut> shortcut_from_key(const GdkEventKey* event);
// The mouse's back and forward buttons (8 and 9).
std::optional<Shortcut> shortcut_from_button(const GdkEventButton* event);

// Ctrl+wheel in steps: a wheel notch, or smooth scrolling (touchpads) added up to a whole
// notch. Other scrolling is no shortcut and goes to the page.
class WheelSteps {
 public:
  std::optional<Shortcut> step(const GdkEventScroll* event);

 private:
  double pending_ = 0;
};

// Takes out of a context menu what does nothing in a program with one window: every "open in
// a new window" entry, and "Inspect element" unless the inspector is on. Separators left at
// either end or doubled go too.
void remove_dead_entries(WebKitContextMenu* menu, bool inspector);

}  // namespace toolkit
