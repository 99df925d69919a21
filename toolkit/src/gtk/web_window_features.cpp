// What the window offers besides the page: shortcuts, the find bar, zoom, printing, history,
// downloads, spelling and the context menu. The program decides what the shortcuts do.

#include <algorithm>
#include <vector>

#include "web_window.h"

namespace toolkit {

namespace {

WebWindow* window_from(gpointer self) {
  return static_cast<WebWindow*>(self);
}

// WebKit's spell checker is one per process: the last window's languages hold for all.
void set_spelling_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  webkit_web_context_set_spell_checking_enabled(context, !languages.empty());
  if (languages.empty())
    return;
  std::vector<const char*> names;
  for (auto& language : languages)
    names.push_back(language.c_str());
  names.push_back(nullptr);
  // WebKit keeps the languages whose dictionary it could load and leaves out the others.
  webkit_web_context_set_spell_checking_languages(context, names.data());
}

}  // namespace

GtkWidget* WebWindow::build_features() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_enable_developer_extras(settings, config_.web_inspector);
  // Loading the dictionaries holds the main thread for a good part of a second (hunspell reads
  // and expands each one), which would delay the web process's start and the first page. They
  // are loaded once the first page other than the program's own has loaded, or after a while
  // when none has (a server that does not answer); nothing is typed before either.
  if (config_.spelling_languages.empty()) {
    set_spelling_languages(webkit_web_view_get_context(view_.get()), {});  // no dictionary to load
  } else {
    spelling_due_ =
        glib::SourceId(g_timeout_add_seconds(kSpellingLatestSeconds, on_spelling_due, this));
  }
  if (config_.downloads.destination)
    downloads_ = std::make_unique<DownloadWatch>(view_.get(), config_.downloads);
  find_bar_ = std::make_unique<FindBar>(view_.get(), config_.find_bar);
  return find_bar_->layout();
}

void WebWindow::start_spelling() {
  if (spelling_started_ || config_.spelling_languages.empty())
    return;
  spelling_started_ = true;
  spelling_due_.reset();
  set_spelling_languages(webkit_web_view_get_context(view_.get()), config_.spelling_languages);
}

gboolean WebWindow::on_spelling_due(gpointer self) {
  auto* window = window_from(self);
  window->spelling_due_.forget();
  window->start_spelling();
  return G_SOURCE_REMOVE;
}

void WebWindow::connect_feature_signals() {
  WebKitWebView* view = view_.get();
  listen(view, "button-press-event", G_CALLBACK(on_button_press));
  listen(view, "scroll-event", G_CALLBACK(on_scroll));
  listen(view, "context-menu", G_CALLBACK(on_context_menu));
}

bool WebWindow::offer_shortcut(const std::optional<Shortcut>& shortcut) {
  return shortcut && config_.on_shortcut && config_.on_shortcut(*shortcut);
}

Result<void> WebWindow::reload(CacheMode cache) {
  TOOLKIT_TRY(alive());
  if (cache == CacheMode::Bypass)
    webkit_web_view_reload_bypass_cache(view_.get());
  else
    webkit_web_view_reload(view_.get());
  return {};
}

Result<void> WebWindow::go_back() {
  TOOLKIT_TRY(alive());
  if (webkit_web_view_can_go_back(view_.get()))
    webkit_web_view_go_back(view_.get());
  return {};
}

Result<void> WebWindow::go_forward() {
  TOOLKIT_TRY(alive());
  if (webkit_web_view_can_go_forward(view_.get()))
    webkit_web_view_go_forward(view_.get());
  return {};
}

Result<void> WebWindow::open_find_bar() {
  TOOLKIT_TRY(alive());
  find_bar_->open();
  return {};
}

// The dialog runs its own loop until it closes; it is opened from the main loop rather than
// from inside the key handler that asked for it.
Result<void> WebWindow::print_page() {
  TOOLKIT_TRY(alive());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto window = glib::WeakBox<WebWindow>::lock(data);
        if (!window || window->destroyed_)
          return G_SOURCE_REMOVE;
        auto operation = glib::ObjectRef<WebKitPrintOperation>::take(
            webkit_print_operation_new(window->view_.get()));
        // What the user chose (print or cancel) needs no answer here.
        (void)webkit_print_operation_run_dialog(operation.get(), window->gtk_window());
        return G_SOURCE_REMOVE;
      },
      glib::WeakBox<WebWindow>::make(weak_from_this()), glib::WeakBox<WebWindow>::destroy);
  return {};
}

Result<void> WebWindow::set_zoom(double level) {
  TOOLKIT_TRY(alive());
  if (!(level > 0))
    return fail("invalid zoom level " + std::to_string(level));
  webkit_web_view_set_zoom_level(view_.get(), level);
  return {};
}

Result<double> WebWindow::zoom() const {
  TOOLKIT_TRY(alive());
  return webkit_web_view_get_zoom_level(view_.get());
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto keep = window_from(self)->shared_from_this();
  return keep->offer_shortcut(shortcut_from_button(event)) ? TRUE : FALSE;
}

gboolean WebWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto keep = window_from(self)->shared_from_this();
  return keep->offer_shortcut(keep->wheel_.step(event)) ? TRUE : FALSE;
}

gboolean WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer self) {
  remove_dead_entries(menu, window_from(self)->config_.web_inspector);
  // An empty menu is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace toolkit
