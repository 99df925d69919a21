/*
 * Turns GDK key, button and scroll events into Shortcut values, and prunes WebKit's context menus.
 * Each event path cuts the modifier state down to GTK's default accelerator mask, so that Caps
 * Lock and Num Lock change nothing, and builds its result in with_modifiers; an empty optional
 * means no shortcut. Only WheelSteps carries anything from one event to the next.
 */
#include "web_input.h"

#include <cmath>
#include <string>

#include "glib_handles.h"

namespace toolkit {

namespace {

constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

Shortcut with_modifiers(std::string name, guint state) {
  return Shortcut{
      .name = std::move(name),
      .control = (state & GDK_CONTROL_MASK) != 0,
      .shift = (state & GDK_SHIFT_MASK) != 0,
      .alt = (state & GDK_MOD1_MASK) != 0,
  };
}

bool opens_a_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Shortcut> shortcut_from_key(const GdkEventKey* event) {
  // Named by the key without Shift's effect where the layout allows, so that Ctrl+Shift+R is
  // "r" with shift; "plus" stays "plus" on layouts where it needs Shift.
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  if (!name)
    return std::nullopt;
  // Key names come in mixed case, such as Page_Down; lowered without regard to the locale, that is
  // page_down.
  glib::CharPtr lower(g_ascii_strdown(name, -1));
  std::string text = lower.get();
  auto state = event->state & gtk_accelerator_get_default_mod_mask();
  return with_modifiers(std::move(text), state);
}

std::optional<Shortcut> shortcut_from_button(const GdkEventButton* event) {
  // GDK reports a double click's second press twice, the second time as GDK_2BUTTON_PRESS; taking
  // both would step once too often.
  if (event->type != GDK_BUTTON_PRESS)
    return std::nullopt;
  auto state = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->button == kBackButton)
    return with_modifiers("mouse-back", state);
  if (event->button == kForwardButton)
    return with_modifiers("mouse-forward", state);
  return std::nullopt;
}

std::optional<Shortcut> WheelSteps::step(const GdkEventScroll* event) {
  auto state = event->state & gtk_accelerator_get_default_mod_mask();
  if ((state & GDK_CONTROL_MASK) == 0) {
    // Part of a notch gathered with Ctrl held must not count towards a later Ctrl gesture.
    pending_ = 0;
    return std::nullopt;
  }
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = -1;
      break;
    case GDK_SCROLL_DOWN:
      delta = 1;
      break;
    case GDK_SCROLL_SMOOTH:
      // Deltas of 0.4, 0.4 and 0.4 reach 1.2 and give one wheel-down on the third event; the extra
      // 0.2 is dropped. A single delta of 3 also gives one step.
      pending_ += event->delta_y;
      if (std::fabs(pending_) < 1)
        return std::nullopt;
      delta = pending_;
      pending_ = 0;
      break;
    default:
      return std::nullopt;
  }
  return with_modifiers(delta < 0 ? "wheel-up" : "wheel-down", state);
}

void remove_dead_entries(WebKitContextMenu* menu, bool inspector) {
  // Walks a copy, because removing an item changes the menu's own list.
  glib::ListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* entry = items.get(); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    if (opens_a_window(action) ||
        (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT && !inspector)) {
      webkit_context_menu_remove(menu, item);
    }
  }
  items.reset(g_list_copy(webkit_context_menu_get_items(menu)));

  bool previous_was_separator = true;  // a separator first in the menu goes
  for (GList* entry = items.get(); entry; entry = entry->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    // A removed separator leaves the flag set, so a run shrinks to its first: A, separator,
    // separator, B becomes A, separator, B.
    if (separator && previous_was_separator)
      webkit_context_menu_remove(menu, item);
    else
      previous_was_separator = separator;
  }
  items.reset();
  guint count = webkit_context_menu_get_n_items(menu);
  // Runs are single by now, so one removal clears the end; the check keeps count - 1 from wrapping
  // on an empty menu.
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (webkit_context_menu_item_is_separator(last))
      webkit_context_menu_remove(menu, last);
  }
}

}  // namespace toolkit
