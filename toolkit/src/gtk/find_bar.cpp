/*
 * Runs a text search in a web view and keeps an "n of m" count beside the entry. Typing starts a
 * search through on_changed; WebKit answers later through on_found or on_not_found, which set the
 * count. Steps move the position at once, without waiting for an answer. All of this shares
 * matches_, current_ and searches_pending_, and show_count must follow a change to the first two
 * for the label to agree with them.
 */
#include "find_bar.h"

namespace toolkit {

namespace {

constexpr guint kMaxMatches = 1000;

FindBar* from(gpointer self) {
  return static_cast<FindBar*>(self);
}

// `format` with its first two "{}" replaced by `first` and `second`.
std::string fill(std::string format, guint first, guint second) {
  // Each pass replaces the first "{}" left, and digits never add a new one: "{} of {}" with 3 and
  // 12 becomes "3 of {}", then "3 of 12". A format with fewer slots drops the values left over.
  for (guint value : {first, second}) {
    auto slot = format.find("{}");
    if (slot == std::string::npos)
      break;
    format.replace(slot, 2, std::to_string(value));
  }
  return format;
}

// The name a screen reader reads for `widget`; an icon alone names nothing.
void name_for_assistive_technologies(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget))
    atk_object_set_name(accessible, name.c_str());
}

GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  name_for_assistive_technologies(button, tooltip);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // The buttons must not take the keys away from the entry.
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, FindBarTexts texts)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)), texts_(std::move(texts)) {
  layout_ = glib::ObjectRef<GtkWidget>::take(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(bar_, "find-bar");
  g_object_set(bar_, "margin", 4, nullptr);

  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), texts_.placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
  name_for_assistive_technologies(entry_, texts_.search);
  GtkWidget* previous = icon_button("go-up-symbolic", texts_.previous);
  GtkWidget* next = icon_button("go-down-symbolic", texts_.next);
  count_ = gtk_label_new("");
  gtk_widget_set_halign(count_, GTK_ALIGN_START);
  GtkWidget* close = icon_button("window-close-symbolic", texts_.close);

  gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), count_, FALSE, FALSE, 6);
  gtk_box_pack_end(GTK_BOX(bar_), close, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  // Set after the bar's own show_all, which would otherwise do nothing. The children are now
  // marked visible, so open() need only show bar_, and the show_all on the layout below leaves the
  // bar hidden.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);

  gtk_box_pack_start(GTK_BOX(layout_.get()), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout_.get()), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_widget_show_all(layout_.get());

  signals_.push_back(glib::connect(entry_, "changed", G_CALLBACK(on_changed), this));
  signals_.push_back(glib::connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this));
  signals_.push_back(glib::connect(previous, "clicked", G_CALLBACK(on_previous), this));
  signals_.push_back(glib::connect(next, "clicked", G_CALLBACK(on_next), this));
  signals_.push_back(glib::connect(close, "clicked", G_CALLBACK(on_close), this));
  signals_.push_back(glib::connect(finder_, "found-text", G_CALLBACK(on_found), this));
  signals_.push_back(glib::connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this));
}

void FindBar::open() {
  thread_.check("FindBar::open");
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);
  // The old text is selected so that typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // close() ended the previous search, so text still in the entry is searched again to bring back
  // its matches and count.
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0)
    search();
}

void FindBar::close() {
  thread_.check("FindBar::close");
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(bar_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::string FindBar::count_text() const {
  return gtk_label_get_text(GTK_LABEL(count_));
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // The label keeps its old count until the answer arrives; a step made before then finds no
  // matches and searches again.
  matches_ = 0;
  current_ = 0;
  if (!text || !*text) {
    searches_pending_ = 0;  // answers still on their way no longer count
    webkit_find_controller_search_finish(finder_);
    show_count();
    return;
  }
  ++searches_pending_;
  webkit_find_controller_search(
      finder_, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
      kMaxMatches);
}

void FindBar::step(bool forward) {
  if (matches_ == 0) {
    search();
    return;
  }
  if (forward) {
    // Positions run from 1 to matches_. With 5 matches, 4 gives 4 % 5 + 1 = 5, and 5 gives 5 % 5 +
    // 1 = 1. The search wraps around too, which keeps the number and the selection together.
    current_ = current_ % matches_ + 1;
    webkit_find_controller_search_next(finder_);
  } else {
    // Going back from 1 lands on the last match; the test for 0 also keeps the unsigned value from
    // wrapping below zero.
    current_ = current_ <= 1 ? matches_ : current_ - 1;
    webkit_find_controller_search_previous(finder_);
  }
  show_count();
}

void FindBar::show_count() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  std::string shown;
  // An empty entry clears the label, so "no match" appears only for text that was searched.
  if (text && *text)
    shown = matches_ == 0 ? texts_.no_match : fill(texts_.count, current_, matches_);
  gtk_label_set_text(GTK_LABEL(count_), shown.c_str());
}

bool FindBar::answers_latest_search() {
  if (searches_pending_ == 0)
    return false;  // the answer to a step
  // Typing three letters quickly makes three searches pending: the first two answers leave 2 and 1
  // and are ignored, the third leaves 0 and is used.
  return --searches_pending_ == 0;
}

void FindBar::on_changed(GtkEditable*, gpointer self) {
  from(self)->search();
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* bar = from(self);
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      bar->step((event->state & GDK_SHIFT_MASK) == 0);
      // TRUE stops the key here, so the entry does not handle it as well.
      return TRUE;
    case GDK_KEY_Escape:
      bar->close();
      return TRUE;
    default:
      return FALSE;
  }
}

void FindBar::on_previous(GtkButton*, gpointer self) {
  from(self)->step(false);
}

void FindBar::on_next(GtkButton*, gpointer self) {
  from(self)->step(true);
}

void FindBar::on_close(GtkButton*, gpointer self) {
  from(self)->close();
}

// Answers a new search (the first match is selected) and each next or previous step; only a
// new search changes the count.
void FindBar::on_found(WebKitFindController*, guint count, gpointer self) {
  auto* bar = from(self);
  if (!bar->answers_latest_search())
    return;
  bar->matches_ = count;
  bar->current_ = count > 0 ? 1 : 0;
  bar->show_count();
}

void FindBar::on_not_found(WebKitFindController*, gpointer self) {
  auto* bar = from(self);
  if (!bar->answers_latest_search())
    return;
  bar->matches_ = 0;
  bar->current_ = 0;
  bar->show_count();
}

}  // namespace toolkit
