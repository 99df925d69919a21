#include "web_window.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "local_scheme.h"
#include "main_loop.h"
#include "page_bridge.h"
#include "toolkit/app.h"
#include "web_engine.h"

namespace toolkit {

namespace {

// Frames, and objects and embeds (which can hold documents too), only from the origin of the
// page that holds them. about:blank, srcdoc and the page's own blob: frames still load.
constexpr const char* kSameOriginFramesPolicy = "frame-src 'self'; object-src 'self'";

WebWindow* from(gpointer self) {
  return static_cast<WebWindow*>(self);
}

struct UnrefUserScript {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UnrefUserScript>;

// One reply owed to a page. WebKit's reply object may be released from any thread, but the
// JavaScript context the answer is made in belongs to the main thread, so the record is
// always deleted there.
struct ScriptReply {
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)),
        context(glib::ObjectRef<JSCContext>::wrap(context)) {}
  ~ScriptReply() { webkit_script_message_reply_unref(reply); }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void send(const std::string& answer) const {
    auto value =
        glib::ObjectRef<JSCValue>::take(jsc_value_new_string(context.get(), answer.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  WebKitScriptMessageReply* reply;
  glib::ObjectRef<JSCContext> context;
};

// The page's promise is settled on the main thread whatever thread answers the call.
Responder::Reply reply_through_main_loop(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::shared_ptr<ScriptReply> owed(new ScriptReply(reply, context), [](ScriptReply* done) {
    post_to_main_loop([done] { delete done; });
  });
  return [owed](bool ok, const nlohmann::json& value) {
    post_to_main_loop([owed, answer = encode_bridge_answer(ok, value)] { owed->send(answer); });
  };
}

bool display_connection_lost = false;

Navigation navigation_of(WebKitNavigationAction* action, bool new_window) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return Navigation{
      .url = uri ? uri : "",
      .new_window = new_window,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
  };
}

// A link clicked with the middle button, or with Ctrl or Shift held, asks for a new window as
// browsers have it; WebKit itself would load it in place.
bool asks_for_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  constexpr guint kMiddleButton = 2;
  return webkit_navigation_action_get_mouse_button(action) == kMiddleButton ||
         (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) !=
             0;
}

}  // namespace

void mark_display_lost() {
  display_connection_lost = true;
}

bool display_lost() {
  return display_connection_lost;
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(EventSink& sink, const WindowConfig& config,
                                                     const std::vector<std::string>& api_scripts,
                                                     const Options& options) {
  std::shared_ptr<WebWindow> window(new WebWindow(sink, config));
  window->local_scheme_ = options.local_scheme;
  window->local_host_ = options.local_host;
  window->page_global_ = options.page_global;
  window->release_memory_after_ = options.release_memory_when_hidden_after;
  window->options_ = options;
  TOOLKIT_TRY(window->build(api_scripts, options));
  return window;
}

WebWindow::~WebWindow() {
  // The windows this one's pages opened go first: their views are related to this one's.
  own_family_.reset();
  cancel_memory_release();
  // First: destroying the window below emits signals, and no handler may run into this object
  // any more. This may run inside the window's own "destroy" handler (the shell lets go of a
  // destroyed window there), whose emission GLib lets end safely.
  signals_.clear();
  if (content_ && !secondary_) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content_.get(), kBridgeHandler, kBridgeWorld);
  }
  if (window_ && !destroyed_)
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

Result<void> WebWindow::build(const std::vector<std::string>& api_scripts, const Options& options,
                              WebWindow* opener) {
  // A secondary window's own content manager holds only its own script and no bridge. WebKit
  // still runs the opener's scripts in the pages it opens for the opener (window.open, links
  // with a target), so the bridge waits to be opened for each document (page_bridge.h).
  content_ = glib::ObjectRef<WebKitUserContentManager>::take(webkit_user_content_manager_new());
  if (opener) {
    if (!config_.initialization_script.empty()) {
      UserScriptPtr script(webkit_user_script_new(
          config_.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content_.get(), script.get());
    }
  } else {
    bridge_key_ = random_bridge_key();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), kBridgeHandler, kBridgeWorld)) {
      return fail("cannot register the page bridge of window '" + config_.label + "'");
    }
    add_user_scripts(api_scripts);
  }

  auto settings = glib::ObjectRef<WebKitSettings>::take(webkit_settings_new());
  if (!config_.user_agent.empty())
    webkit_settings_set_user_agent(settings.get(), config_.user_agent.c_str());
  if (options.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // WebKitGTK does not tell the navigation filter which frame navigates, so frames are kept
  // to the page's own origin by a policy that WebKit enforces as if the server had sent it,
  // before it asks for a frame's navigation. It only adds to the page's own policies.
  view_ = glib::ObjectRef<WebKitWebView>::take(
      make_view(settings.get(), opener ? opener->view_.get() : nullptr));

  // GTK keeps toplevels alive by itself until they are destroyed; this reference keeps the
  // object readable after that, so that late calls fail cleanly instead of touching freed memory.
  window_ = glib::ObjectRef<GtkWindow>::wrap(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  gtk_window_set_title(gtk_window(), config_.title.c_str());
  if (opener)
    place_over_opener(gtk_window(), opener->gtk_window(), config_.inner_size);
  else
    fit_opening_size();
  if (config_.centered)
    gtk_window_set_position(gtk_window(), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(gtk_window()), build_features());
  connect_signals();
  if (opener) {
    listen(view_.get(), "notify::title", G_CALLBACK(on_page_title));
    listen(view_.get(), "ready-to-show", G_CALLBACK(on_ready_to_show));
  }

  if (!engine_loads_) {
    webkit_web_view_load_uri(view_.get(),
                             window_address(config_.url, local_scheme_, local_host_).c_str());
  }
  if (config_.visible)
    gtk_widget_show(GTK_WIDGET(gtk_window()));
  else
    schedule_memory_release();
  return {};
}

WebKitWebView* WebWindow::make_view(WebKitSettings* settings, WebKitWebView* related) const {
  const char* frame_policy =
      config_.frames == FramePolicy::SameOrigin ? kSameOriginFramesPolicy : nullptr;
  if (related) {
    // Related: the same web process and session, and the page's window.opener.
    return WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_.get(),
        "settings", settings, "default-content-security-policy", frame_policy, nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", program_web_context(),
                                      "user-content-manager", content_.get(), "settings", settings,
                                      "default-content-security-policy", frame_policy, nullptr));
}

void WebWindow::add_user_scripts(const std::vector<std::string>& api_scripts) {
  auto add = [this](const std::string& source, const char* world) {
    UserScriptPtr script(
        world ? webkit_user_script_new_for_world(
                    source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  };
  add(isolated_bridge_script(bridge_key_, kBridgeHandler), kBridgeWorld);
  add(core_bridge_script(bridge_key_, page_global_), nullptr);
  for (auto& script : api_scripts)
    add(script, nullptr);
  add(facility_namespaces_script(page_global_), nullptr);
  if (!config_.initialization_script.empty())
    add(config_.initialization_script, nullptr);
}

void WebWindow::listen(gpointer instance, const char* signal, GCallback handler) {
  signals_.push_back(glib::connect(instance, signal, handler, this));
}

void WebWindow::connect_signals() {
  GtkWindow* window = window_.get();
  listen(window, "delete-event", G_CALLBACK(on_delete));
  listen(window, "destroy", G_CALLBACK(on_destroy));
  listen(window, "configure-event", G_CALLBACK(on_configure));
  listen(window, "window-state-event", G_CALLBACK(on_window_state));
  listen(window, "focus-in-event", G_CALLBACK(on_focus_in));
  listen(window, "focus-out-event", G_CALLBACK(on_focus_out));
  listen(window, "key-press-event", G_CALLBACK(on_key_press));
  listen(window, "notify::scale-factor", G_CALLBACK(on_scale_changed));
  listen(window, "show", G_CALLBACK(on_shown));
  listen(window, "hide", G_CALLBACK(on_hidden));
  listen(window, "map-event", G_CALLBACK(on_mapped));

  WebKitWebView* view = view_.get();
  listen(view, "decide-policy", G_CALLBACK(on_decide_policy));
  listen(view, "create", G_CALLBACK(on_create));
  listen(view, "load-changed", G_CALLBACK(on_load_changed));
  listen(view, "close", G_CALLBACK(on_page_close));
  listen(view, "permission-request", G_CALLBACK(on_permission_request));
  listen(view, "show-notification", G_CALLBACK(on_show_notification));
  connect_recovery_signals();

  connect_feature_signals();

  std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  listen(content_.get(), message_signal.c_str(), G_CALLBACK(on_script_message));
}

Result<void> WebWindow::alive() const {
  thread_.check("a window's method");
  if (destroyed_)
    return fail("window '" + config_.label + "' is closed");
  return {};
}

int WebWindow::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}

void WebWindow::report(WindowEvent event) {
  sink_.on_window_event(config_.label, event);
}

bool WebWindow::allows(WebKitNavigationAction* action, bool new_window) const {
  return allows(navigation_of(action, new_window));
}

bool WebWindow::allows(const Navigation& navigation) const {
  return !config_.navigation_filter || config_.navigation_filter(navigation);
}

// Signal handlers. Each holds a reference to the window while it calls out: a handler of the
// shell may drop the shell's own reference (a destroyed window leaves its table).

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  Cancel cancel;
  keep->report(WindowEvent{.kind = WindowEventKind::CloseRequested, .cancel = &cancel});
  // Returning FALSE lets GTK destroy the window; "destroy" then reports it gone.
  return cancel.cancelled() ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  keep->destroyed_ = true;
  keep->report(WindowEvent{.kind = WindowEventKind::Destroyed});
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto keep = from(self)->shared_from_this();
  // Moved to another monitor, the window may hold a minimum size that no longer fits.
  keep->fit_minimum_size_to_current_monitor();
  int factor = keep->scale();
  PhysicalSize size{event->width * factor, event->height * factor};
  auto position = keep->knows_position() ? keep->outer_position() : fail("no position here");
  if (position && *position != keep->last_position_) {
    keep->last_position_ = *position;
    keep->report(WindowEvent{.kind = WindowEventKind::Moved, .position = *position});
  }
  if (size != keep->last_size_) {
    keep->last_size_ = size;
    keep->report(WindowEvent{.kind = WindowEventKind::Resized, .size = size});
  }
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  from(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  keep->report(WindowEvent{.kind = WindowEventKind::Focused});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  keep->report(WindowEvent{.kind = WindowEventKind::Unfocused});
  return FALSE;
}

// The program's shortcuts come first. Then Ctrl+Q asks the program to end by the ordinary exit
// path; Ctrl+W closes the window as its close button does. All are taken before the page sees
// the key.
gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto keep = from(self)->shared_from_this();
  if (keep->offer_shortcut(shortcut_from_key(event)))
    return TRUE;
  auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK)
    return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_q:
      // The page may hold typed work: it is asked first, and may have the user confirm.
      keep->close_page_then([sink = &keep->sink_] { sink->on_exit_requested(); });
      return TRUE;
    case GDK_KEY_w:
      gtk_window_close(keep->gtk_window());
      return TRUE;
    default:
      return FALSE;
  }
}

void WebWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  keep->report(WindowEvent{.kind = WindowEventKind::ScaleFactorChanged});
}

// Asked for every navigation of the top frame and of sub-frames, for each redirect hop, for
// form submissions and for links that ask for a new window.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Attachments and data: files are saved, not shown (web_downloads.h).
  if (from(self)->downloads_ &&
      (download_attachment(decision, type) || download_data_address(decision, type))) {
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto keep = from(self)->shared_from_this();
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Never in place of the page, where typed work may be: a new window or nothing.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && keep->config_.new_window &&
      asks_for_new_window(action)) {
    auto navigation = navigation_of(action, true);
    if (keep->allows(navigation))
      (void)keep->open_secondary(navigation, false);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (keep->allows(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// `window.open` and allowed new-window links end here. The filter sees the address first, so
// that it can send it elsewhere; what it lets through opens in a secondary window when the
// window has a new-window handler, and nowhere otherwise.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto keep = from(self)->shared_from_this();
  auto navigation = navigation_of(action, true);
  if (navigation.url.empty())
    navigation.url = "about:blank";  // window.open() with no address
  if (!keep->allows(navigation))
    return nullptr;
  auto window = keep->open_secondary(navigation, true);
  return window ? GTK_WIDGET(window->view_.get()) : nullptr;
}

std::shared_ptr<WebWindow> WebWindow::open_secondary(const Navigation& navigation,
                                                     bool engine_loads) {
  if (!config_.new_window)
    return nullptr;
  auto config = config_.new_window(navigation);
  if (!config)
    return nullptr;
  SecondaryWindows& windows = family();
  config->label = windows.next_label(config->label);
  config->url = navigation.url;
  // Shown once placed: at once, or when WebKit says the page may be shown.
  config->visible = !engine_loads;
  std::shared_ptr<WebWindow> window(new WebWindow(windows, std::move(*config)));
  window->family_ = &windows;
  window->secondary_ = true;
  window->engine_loads_ = engine_loads;
  window->local_scheme_ = local_scheme_;
  window->local_host_ = local_host_;
  window->options_ = options_;
  window->bridge_key_ = bridge_key_;
  if (!window->build({}, options_, this))
    return nullptr;
  windows.add(window);
  return window;
}

SecondaryWindows& WebWindow::family() {
  if (!family_) {
    own_family_ = std::make_unique<SecondaryWindows>(sink_);
    family_ = own_family_.get();
  }
  return *family_;
}

void WebWindow::on_page_title(GObject*, GParamSpec*, gpointer self) {
  WebWindow* window = from(self);
  const char* title = webkit_web_view_get_title(window->view_.get());
  gtk_window_set_title(window->gtk_window(),
                       title && *title ? title : window->config_.title.c_str());
}

void WebWindow::on_ready_to_show(WebKitWebView*, gpointer self) {
  gtk_widget_show(GTK_WIDGET(from(self)->gtk_window()));
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  WebWindow* window = from(self);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->committed_origin_ = page_origin(uri ? uri : "", window->local_scheme_);
    // The isolated world of the new document learns whether its calls reach the program.
    auto open = open_bridge_script(window->bridge_key_, !window->secondary_);
    webkit_web_view_evaluate_javascript(view, open.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  if (event == WEBKIT_LOAD_FINISHED && uri &&
      (window->local_scheme_.empty() ||
       !g_str_has_prefix(uri, (window->local_scheme_ + ":").c_str()))) {
    window->start_spelling();
  }
}

void WebWindow::on_page_close(WebKitWebView*, gpointer self) {
  auto keep = from(self)->shared_from_this();
  // Part of the page's answer to close_page_then, read with the rest once the page has
  // handled the request; otherwise a page script closing its window.
  if (keep->close_question_.open()) {
    keep->close_reply_.page_closed = true;
    return;
  }
  gtk_window_close(keep->gtk_window());
}

void WebWindow::schedule_memory_release() {
  if (release_memory_after_.count() <= 0 || memory_release_)
    return;
  memory_release_ = glib::SourceId(g_timeout_add_seconds(
      static_cast<guint>(release_memory_after_.count()), on_hidden_long_enough, this));
}

void WebWindow::cancel_memory_release() {
  memory_release_.reset();
}

void WebWindow::on_shown(GtkWidget*, gpointer self) {
  from(self)->cancel_memory_release();
}

void WebWindow::on_hidden(GtkWidget*, gpointer self) {
  from(self)->schedule_memory_release();
}

// A window left in the tray keeps its page running (notifications, the unread count), but
// what the engine keeps to show pages again quickly can go until the user comes back.
gboolean WebWindow::on_hidden_long_enough(gpointer self) {
  from(self)->memory_release_.forget();
  release_web_memory();
  return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto keep = from(self)->shared_from_this();
  auto answer = reply_through_main_loop(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer(false, "invalid page call: not text");
    return TRUE;
  }
  glib::CharPtr text(jsc_value_to_string(value));
  auto call = parse_bridge_call(text ? text.get() : "");
  if (!call) {
    answer(false, call.error().message);
    return TRUE;
  }
  if (auto current = check_call_origin(*call, keep->committed_origin_, keep->local_scheme_);
      !current) {
    answer(false, current.error().message);
    return TRUE;
  }
  keep->sink_.on_invoke(Invocation{
      .command = std::move(call->command),
      .args = std::move(call->args),
      .window_label = keep->config_.label,
      .page_url = std::move(call->page_url),
      .responder = Responder(std::move(answer)),
  });
  return TRUE;
}

}  // namespace toolkit
