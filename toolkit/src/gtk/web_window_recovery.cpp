// The web view's troubles, reported to the program: its content process ending, loads that
// fail for a reason the program may act on, and the page's answer when it is asked to close.

#include <optional>
#include <utility>

#include "page_dialogs.h"
#include "web_window.h"

namespace toolkit {

namespace {

WebWindow* from(gpointer self) {
  return static_cast<WebWindow*>(self);
}

// Only failures the program may want to recover from: a user who stops a load, a navigation
// turned away or handed to another program, and a download are not failures of the server.
std::optional<LoadFailure> classify(const GError* error) {
  if (!error)
    return std::nullopt;
  if (error->domain == G_TLS_ERROR)
    return LoadFailure::Certificate;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) {
    return std::nullopt;
  }
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_PLUGIN_ERROR) {
    return std::nullopt;
  }
  return LoadFailure::Network;
}

// The close question a script was sent after; the window may be gone when it answers.
struct CloseAnswer {
  std::weak_ptr<WebWindow> window;
  std::uint64_t question = 0;
};

// A resource may finish after its window is gone; it holds the window weakly.
struct ResourceWatch {
  std::weak_ptr<WebWindow> window;
  std::function<void(WebWindow&, const std::string&)> report;
};

void on_resource_tls_failed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags,
                            gpointer data) {
  auto* watch = static_cast<ResourceWatch*>(data);
  auto window = watch->window.lock();
  if (!window)
    return;
  const char* uri = webkit_web_resource_get_uri(resource);
  watch->report(*window, uri ? uri : "");
}

}  // namespace

void WebWindow::connect_recovery_signals() {
  WebKitWebView* view = view_.get();
  listen(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  listen(view, "load-failed", G_CALLBACK(on_load_failed));
  listen(view, "resource-load-started", G_CALLBACK(on_resource_load_started));
  listen(view, "script-dialog", G_CALLBACK(on_script_dialog));
}

void WebWindow::close_page_then(std::function<void()> on_agreed) {
  // No page, or one that no longer answers, cannot hold the user back.
  if (destroyed_ || !webkit_web_view_get_is_web_process_responsive(view_.get())) {
    on_agreed();
    return;
  }
  bool asking = close_question_.open();
  auto question = close_question_.ask(std::move(on_agreed));
  if (asking)
    return;  // the page's answer to the open question goes for this one too
  close_reply_ = {};
  // The page runs its beforeunload handler and may have the user confirm (on_script_dialog).
  // WebKit emits "close" when the page may go, but also when the page has not asked within
  // 50 ms, as a busy machine easily makes it, and the question may still come after that; so
  // "close" alone decides nothing while a question is open (on_page_close). The page handles
  // what it is sent in order, and the question holds it until the user has chosen, so a
  // script sent right after the request comes back only once the page's answer is complete:
  // that is when the answer is read (on_close_answered).
  webkit_web_view_try_close(view_.get());
  webkit_web_view_evaluate_javascript(
      view_.get(), "0", -1, nullptr, nullptr, nullptr, on_close_answered,
      new CloseAnswer{.window = weak_from_this(), .question = question});
}

void WebWindow::on_close_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseAnswer> answer(static_cast<CloseAnswer*>(data));
  glib::ErrorHolder error;
  auto value = glib::ObjectRef<JSCValue>::take(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  // Failing means the page went away (its process ended, or the view was destroyed): that
  // path reports itself.
  if (error)
    return;
  auto window = answer->window.lock();
  if (!window)
    return;
  // The user's answer, when the page asked; otherwise the page went if WebKit said so.
  const CloseReply& reply = window->close_reply_;
  if (reply.user_leaves.value_or(reply.page_closed)) {
    if (auto agreed = window->close_question_.take_agreement())
      agreed();
  } else {
    window->close_question_.kept(answer->question);
  }
}

// GTK 3 forgets where a hidden window was: its position then reads as the one its placement
// rule gives (the centre of the screen), and showing it again puts it there. The place the
// user gave it is read while it is still on screen and handed back to GTK as its position.
void WebWindow::hide_keeping_place() {
  GtkWindow* window = gtk_window();
  bool on_screen = gtk_widget_get_mapped(GTK_WIDGET(window));
  int x = 0, y = 0;
  if (on_screen)
    gtk_window_get_position(window, &x, &y);
  gtk_widget_hide(GTK_WIDGET(window));
  if (on_screen) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, x, y);
  }
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self) {
  auto keep = from(self)->shared_from_this();
  // A close asked of the dead page would never be answered; the page is gone anyway. A close
  // the user turned down is no longer asked: the page comes back as after any crash.
  if (auto agreed = keep->close_question_.take_agreement())
    agreed();
  keep->report(WindowEvent{.kind = WindowEventKind::WebProcessEnded});
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   gpointer self) {
  auto failure = classify(error);
  if (!failure)
    return FALSE;
  auto keep = from(self)->shared_from_this();
  Cancel cancel;
  keep->report(WindowEvent{.kind = WindowEventKind::LoadFailed,
                           .cancel = &cancel,
                           .url = uri ? uri : "",
                           .load_failure = *failure,
                           .top_level = true});
  // TRUE keeps WebKit's own error page away: the program shows something of its own.
  return cancel.cancelled() ? TRUE : FALSE;
}

// A refused certificate on a resource (a script's fetch, say) is reported too: a page cannot
// tell it from a network failure by itself.
void WebWindow::on_resource_load_started(WebKitWebView*, WebKitWebResource* resource,
                                         WebKitURIRequest*, gpointer self) {
  auto* watch =
      new ResourceWatch{.window = from(self)->weak_from_this(),
                        .report = [](WebWindow& window, const std::string& url) {
                          window.report(WindowEvent{.kind = WindowEventKind::LoadFailed,
                                                    .url = url,
                                                    .load_failure = LoadFailure::Certificate,
                                                    .top_level = false});
                        }};
  g_signal_connect_data(
      resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_failed), watch,
      [](gpointer data, GClosure*) { delete static_cast<ResourceWatch*>(data); }, GConnectFlags(0));
}

// The page's dialogs are the program's own, in its words (page_dialogs.h). The question before
// leaving comes when the program asks the page to close, perhaps from the tray: the window is
// brought forward first, so that the user sees which page asks, and the answer is kept for
// the close asked (on_close_answered).
gboolean WebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto keep = from(self)->shared_from_this();
  std::function<void(bool)> on_leave_answer;
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_window_deiconify(keep->gtk_window());
    gtk_window_present(keep->gtk_window());
    on_leave_answer = [window = keep->weak_from_this()](bool leave) {
      if (auto asked = window.lock(); asked && asked->close_question_.open())
        asked->close_reply_.user_leaves = leave;
    };
  }
  show_page_dialog(keep->gtk_window(), dialog, keep->config_.page_dialogs,
                   std::move(on_leave_answer));
  return TRUE;
}

}  // namespace toolkit
