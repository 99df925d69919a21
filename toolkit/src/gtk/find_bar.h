#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "glib_handles.h"
#include "toolkit/thread_check.h"
#include "toolkit/window_features.h"

namespace toolkit {

// The find bar above a web view: an entry, previous and next buttons, the "n of m" count and a
// close button. Enter finds the next match, Shift+Enter the previous one, Escape closes the bar
// and gives the keys back to the page. Main thread only; lives as long as its window.
class FindBar {
 public:
  FindBar(WebKitWebView* view, FindBarTexts texts);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar and the view stacked in one box, to put in the window.
  GtkWidget* layout() const { return layout_.get(); }
  // Shows the bar and puts the keys in its entry, its text selected.
  void open();
  void close();
  bool is_open() const { return gtk_widget_get_visible(bar_) != FALSE; }
  // What the count label shows.
  std::string count_text() const;

 private:
  void search();
  void step(bool forward);
  void show_count();
  // True when an answer of WebKit's is the one to the latest search.
  bool answers_latest_search();

  static void on_changed(GtkEditable* entry, gpointer self);
  static gboolean on_entry_key(GtkWidget* entry, GdkEventKey* event, gpointer self);
  static void on_previous(GtkButton* button, gpointer self);
  static void on_next(GtkButton* button, gpointer self);
  static void on_close(GtkButton* button, gpointer self);
  static void on_found(WebKitFindController* finder, guint count, gpointer self);
  static void on_not_found(WebKitFindController* finder, gpointer self);

  ThreadChecker thread_;  // the main thread, which made the bar
  WebKitWebView* view_;
  WebKitFindController* finder_;
  FindBarTexts texts_;
  glib::ObjectRef<GtkWidget> layout_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* count_;
  // WebKit counts the matches but does not say which one is selected: the bar follows it,
  // starting at the first and moving with next and previous, wrapping at the ends.
  // Only the answer to the latest search counts the matches (after a step WebKit reports one);
  // WebKit answers each search once, in order.
  guint matches_ = 0;
  guint current_ = 0;
  guint searches_pending_ = 0;
  // Declared last: the handlers are disconnected before the rest of the bar goes. Those of
  // widgets the window destroyed first are gone already.
  std::vector<glib::SignalConnection> signals_;
};

}  // namespace toolkit
