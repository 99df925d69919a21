/*
 * Keeps the state of menu entries and tells listeners when it changes. Each setter checks the
 * thread first, and a value equal to the current one succeeds without a notification. The new
 * value is stored before notify runs, so listeners read it from the entry they are handed.
 */
#include "menu_model.h"

#include <algorithm>

namespace toolkit::dbus {

DbusMenuItem::DbusMenuItem(MenuItemSpec spec) : spec_(std::move(spec)) {
  // A separator has no state of its own to show.
  if (spec_.kind == MenuItemKind::Separator) {
    spec_.text.clear();
    spec_.checked = false;
  }
}

void DbusMenuItem::check_thread() const {
  if (!thread_.on_owner_thread())
    fail_thread_check("cannot change menu entry '" + spec_.id + "' outside the main thread");
}

Result<void> DbusMenuItem::set_text(const std::string& text) {
  check_thread();
  if (spec_.kind == MenuItemKind::Separator)
    return fail("a separator has no text");
  if (spec_.text != text) {
    spec_.text = text;
    notify();
  }
  return {};
}

Result<void> DbusMenuItem::set_enabled(bool enabled) {
  check_thread();
  if (spec_.enabled != enabled) {
    spec_.enabled = enabled;
    notify();
  }
  return {};
}

Result<void> DbusMenuItem::set_checked(bool checked) {
  check_thread();
  if (spec_.kind != MenuItemKind::Check)
    return fail("menu entry '" + spec_.id + "' has no check mark");
  if (spec_.checked != checked) {
    spec_.checked = checked;
    notify();
  }
  return {};
}

// The caller's token is the sole lasting owner of the listener; the list holds weak references,
// and dead ones are swept out at the next listen.
std::shared_ptr<void> DbusMenuItem::listen(Listener listener) {
  auto token = std::make_shared<Listener>(std::move(listener));
  std::erase_if(listeners_, [](auto& weak) { return weak.expired(); });
  listeners_.push_back(token);
  return token;
}

void DbusMenuItem::notify() {
  // A listener may drop its own token while it runs; each one is held for its call.
  auto listeners = listeners_;
  // Looping over a copy lets a listener call listen safely; the newcomer first hears the next
  // change.
  for (auto& weak : listeners) {
    if (auto listener = weak.lock())
      (*listener)(*this);
  }
}

Result<std::shared_ptr<DbusMenu>> make_menu(const std::vector<std::shared_ptr<MenuItem>>& items) {
  std::vector<std::shared_ptr<DbusMenuItem>> entries;
  for (auto& item : items) {
    // The cast also yields null for a null item, so that fails the whole menu too. Entries are
    // shared with the caller, in the given order.
    auto entry = std::dynamic_pointer_cast<DbusMenuItem>(item);
    if (!entry)
      return fail("cannot create the menu: an entry was not made by this backend");
    entries.push_back(std::move(entry));
  }
  return std::make_shared<DbusMenu>(std::move(entries));
}

}  // namespace toolkit::dbus
