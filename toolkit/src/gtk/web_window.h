#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "find_bar.h"
#include "glib_handles.h"
#include "secondary_windows.h"
#include "toolkit/backend.h"
#include "toolkit/page_close.h"
#include "toolkit/thread_check.h"
#include "web_downloads.h"
#include "web_input.h"

namespace toolkit {

// Once the display connection is lost, windows answer from what they last heard from the
// display instead of asking it (a question to a dead X server would fail or give zeros).
void mark_display_lost();
bool display_lost();

// A GTK toplevel holding one WebKit web view, with the page bridge of page_bridge.h.
// Everything here runs on the main thread.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  struct Options {
    // Where the built-in pages are served, and the page global of the bridge.
    std::string local_scheme;
    std::string local_host;
    std::string page_global;
    // Paint without the GPU: set where the system has no render node to accelerate with.
    bool software_rendering = false;
    // A window hidden this long has the engine give back memory (web_engine.h); zero: never.
    std::chrono::seconds release_memory_when_hidden_after{0};
  };

  // Builds the window hidden and starts loading its address.
  [[nodiscard]] static Result<std::shared_ptr<WebWindow>> create(
      EventSink& sink, const WindowConfig& config, const std::vector<std::string>& api_scripts,
      const Options& options);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const override { return config_.label; }

  // Showing, placing and sizing the window, and what it answers about itself:
  // web_window_operations.cpp. History, find, print and zoom: web_window_features.cpp.
  [[nodiscard]] Result<void> show() override;
  [[nodiscard]] Result<void> hide() override;
  [[nodiscard]] Result<void> minimize() override;
  [[nodiscard]] Result<void> unminimize() override;
  [[nodiscard]] Result<void> set_focus() override;
  [[nodiscard]] Result<void> present(const std::string& activation_token) override;
  [[nodiscard]] Result<void> set_title(const std::string& title) override;
  [[nodiscard]] Result<void> maximize() override;
  [[nodiscard]] Result<void> set_fullscreen(bool fullscreen) override;
  [[nodiscard]] Result<void> set_decorations(bool decorated) override;
  [[nodiscard]] Result<void> set_inner_size(PhysicalSize size) override;
  [[nodiscard]] Result<void> set_outer_position(PhysicalPosition position) override;
  [[nodiscard]] Result<void> navigate(const std::string& url) override;
  void close_page_then(std::function<void()> on_agreed) override;
  [[nodiscard]] Result<void> reload(CacheMode cache) override;
  [[nodiscard]] Result<void> go_back() override;
  [[nodiscard]] Result<void> go_forward() override;
  [[nodiscard]] Result<void> open_find_bar() override;
  [[nodiscard]] Result<void> print_page() override;
  [[nodiscard]] Result<void> set_zoom(double level) override;

  [[nodiscard]] Result<std::string> title() const override;
  [[nodiscard]] Result<std::string> url() const override;
  [[nodiscard]] Result<double> scale_factor() const override;
  [[nodiscard]] Result<PhysicalSize> inner_size() const override;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const override;
  [[nodiscard]] Result<bool> is_maximized() const override;
  [[nodiscard]] Result<bool> is_minimized() const override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_decorated() const override;
  [[nodiscard]] Result<bool> is_resizable() const override;
  [[nodiscard]] Result<bool> is_fullscreen() const override;
  [[nodiscard]] Result<std::vector<Monitor>> available_monitors() const override;
  bool knows_position() const override;
  [[nodiscard]] Result<double> zoom() const override;

  // For tests of the backend: the view, the find bar's count and the languages in use.
  WebKitWebView* web_view() const { return view_.get(); }
  std::string find_bar_count() const { return find_bar_ ? find_bar_->count_text() : ""; }
  bool find_bar_open() const { return find_bar_ && find_bar_->is_open(); }

 private:
  WebWindow(EventSink& sink, WindowConfig config) : sink_(sink), config_(std::move(config)) {}

  // `opener`: the window whose page asked for this one, which makes it a secondary window.
  [[nodiscard]] Result<void> build(const std::vector<std::string>& api_scripts,
                                   const Options& options, WebWindow* opener = nullptr);
  void add_user_scripts(const std::vector<std::string>& api_scripts);
  WebKitWebView* make_view(WebKitSettings* settings, WebKitWebView* related) const;
  // Connects `handler` to `signal` of `instance` with this window as its data, until the
  // window goes.
  void listen(gpointer instance, const char* signal, GCallback handler);
  void connect_signals();
  [[nodiscard]] Result<void> alive() const;
  GtkWindow* gtk_window() const { return window_.get(); }
  int scale() const;
  bool allows(WebKitNavigationAction* action, bool new_window) const;
  bool allows(const Navigation& navigation) const;
  // New windows asked for by this window's page: secondary_windows.h. `engine_loads`: WebKit
  // made the request through "create" and loads the page into the view itself.
  std::shared_ptr<WebWindow> open_secondary(const Navigation& navigation, bool engine_loads);
  SecondaryWindows& family();
  static void on_page_title(GObject* view, GParamSpec* spec, gpointer self);
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  void report(WindowEvent event);
  // Sizes that fit the screen: web_window_fit.cpp. The default and minimum sizes within the
  // work area of the monitor the window opens on; the minimum within that of `monitor`, or of
  // the monitor the window is on now.
  void fit_opening_size();
  void fit_minimum_size_to(GdkMonitor* monitor);
  void fit_minimum_size_to_current_monitor();
  void fit_frame_into_work_area();
  // The room the window manager's frame takes around the window; none before it is mapped.
  PhysicalSize frame_room() const;
  static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer self);
  // Keys, buttons, wheel, right click, downloads and spelling: web_window_features.cpp.
  GtkWidget* build_features();
  void connect_feature_signals();
  bool offer_shortcut(const std::optional<Shortcut>& shortcut);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_scale_changed(GObject* object, GParamSpec* spec, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_page_close(WebKitWebView* view, gpointer self);
  // The page's standard notifications: web_notifications.cpp.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer self);
  // The spelling dictionaries, loaded after the first page of the application.
  static constexpr guint kSpellingLatestSeconds = 10;
  void start_spelling();
  static gboolean on_spelling_due(gpointer self);
  // Memory given back while the window stays hidden.
  void schedule_memory_release();
  void cancel_memory_release();
  static void on_shown(GtkWidget* widget, gpointer self);
  static void on_hidden(GtkWidget* widget, gpointer self);
  static gboolean on_hidden_long_enough(gpointer self);
  // Crashes, failed loads, the page's answer to a close and the place of a hidden window:
  // web_window_recovery.cpp.
  void connect_recovery_signals();
  void hide_keeping_place();
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static void on_close_answered(GObject* view, GAsyncResult* result, gpointer data);

  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  EventSink& sink_;
  WindowConfig config_;
  std::string bridge_key_;
  std::string local_scheme_;
  std::string local_host_;
  std::string page_global_;
  glib::ObjectRef<GtkWindow> window_;
  glib::ObjectRef<WebKitWebView> view_;
  glib::ObjectRef<WebKitUserContentManager> content_;
  // The handlers connected to the three above, disconnected before the window goes.
  std::vector<glib::SignalConnection> signals_;
  // The origin of the document the view last committed; calls from any other are refused.
  std::string committed_origin_;
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<DownloadWatch> downloads_;
  WheelSteps wheel_;
  GdkWindowState state_ = GdkWindowState(0);
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  // The monitor whose work area the minimum size was last fitted to; compared, never used.
  GdkMonitor* minimum_fitted_to_ = nullptr;
  PhysicalSize minimum_frame_room_;
  bool destroyed_ = false;
  ThreadChecker thread_;  // the main thread, which made the window
  std::chrono::seconds release_memory_after_{0};
  // The pending release of a hidden window's memory, when one is due.
  glib::SourceId memory_release_;
  // Until the spelling dictionaries are loaded: the latest time for it.
  glib::SourceId spelling_due_;
  bool spelling_started_ = false;
  // What runs once the page has agreed to close, while a close is asked.
  PageCloseQuestion close_question_;
  // What the page said to the close asked of it, read once it has handled the request
  // (on_close_answered): WebKit's "close", and the user's answer to the page's question.
  struct CloseReply {
    bool page_closed = false;
    std::optional<bool> user_leaves;
  };
  CloseReply close_reply_;
  Options options_;
  // Windows that this window's pages opened, when it is not one of them itself; a secondary
  // window points to the family of the window that opened the first of them.
  std::unique_ptr<SecondaryWindows> own_family_;
  SecondaryWindows* family_ = nullptr;
  bool secondary_ = false;
  bool engine_loads_ = false;
};

}  // namespace toolkit
