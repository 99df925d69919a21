#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "toolkit/backend.h"
#include "toolkit/page_close.h"
#include "toolkit/thread_check.h"

namespace toolkit {

class HeadlessBackend;

// A window that only keeps its state in memory and records every call.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessBackend& backend, const WindowConfig& config,
                 std::vector<std::string> api_scripts);

  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> present(const std::string& activation_token) override;
  Result<void> set_title(const std::string& title) override;
  Result<void> maximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> navigate(const std::string& url) override;
  void close_page_then(std::function<void()> on_agreed) override;
  Result<void> reload(CacheMode cache) override;
  Result<void> go_back() override { return record("go_back"); }
  Result<void> go_forward() override { return record("go_forward"); }
  Result<void> open_find_bar() override { return record("open_find_bar"); }
  Result<void> print_page() override { return record("print_page"); }
  Result<void> set_zoom(double level) override;

  Result<std::string> title() const override { return state.title; }
  Result<std::string> url() const override { return state.url; }
  Result<double> scale_factor() const override { return state.scale; }
  Result<PhysicalSize> inner_size() const override { return answer("inner_size", state.size); }
  Result<PhysicalPosition> outer_position() const override {
    return answer("outer_position", state.knows_position ? state.position : PhysicalPosition{});
  }
  Result<bool> is_maximized() const override { return answer("is_maximized", state.maximized); }
  Result<bool> is_minimized() const override { return answer("is_minimized", state.minimized); }
  Result<bool> is_visible() const override { return answer("is_visible", state.visible); }
  Result<bool> is_decorated() const override { return answer("is_decorated", state.decorated); }
  Result<bool> is_resizable() const override { return answer("is_resizable", true); }
  Result<bool> is_fullscreen() const override { return answer("is_fullscreen", state.fullscreen); }
  Result<std::vector<Monitor>> available_monitors() const override;
  bool knows_position() const override { return state.knows_position; }
  Result<double> zoom() const override { return answer("zoom", state.zoom); }

  const WindowConfig& config() const { return config_; }
  const std::vector<std::string>& api_scripts() const { return api_scripts_; }
  // Asks the navigation filter, as the web view would before a navigation.
  bool would_navigate(const Navigation& navigation) const;

  struct State {
    std::string title;
    std::string url;
    double scale = 1.0;
    PhysicalSize size;
    PhysicalPosition position;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool focused = false;
    // False on a played Wayland display: the position is neither read nor set.
    bool knows_position = true;
    // The token of the latest present(), empty for none.
    std::string activation_token;
    double zoom = 1.0;
  };
  State state;
  // Makes the named operation ("show", "hide", "set_title", ...) or question ("is_visible",
  // "inner_size", "available_monitors", ...) fail, to test error paths.
  std::string failing_operation;
  // The page holds typed work: close_page_then puts the question to the user, and the answer
  // comes with answer_close_question. Otherwise the page agrees at once.
  bool page_asks_first = false;
  bool close_question_open() const { return close_question_.open(); }
  // The user answers the page's question: leave (the page closes) or stay.
  void answer_close_question(bool leave);
  // The page closes: the answer to close_page_then, or a page script closing its window.
  void page_closed();
  // The page's content process ends.
  void page_process_ended();

 private:
  Result<void> record(const std::string& call);
  template <class T>
  Result<T> answer(const char* question, T value) const {
    if (failing_operation == question)
      return fail(failing_operation + " failed");
    return value;
  }

  HeadlessBackend& backend_;
  WindowConfig config_;
  std::vector<std::string> api_scripts_;
  PageCloseQuestion close_question_;
  std::uint64_t last_question_ = 0;
};

class HeadlessMenuItem final : public MenuItem {
 public:
  HeadlessMenuItem(HeadlessBackend& backend, MenuItemSpec spec)
      : backend_(backend), spec_(std::move(spec)) {}
  const std::string& id() const override { return spec_.id; }
  MenuItemKind kind() const override { return spec_.kind; }
  std::string text() const override { return spec_.text; }
  bool checked() const override { return spec_.checked; }
  bool enabled() const { return spec_.enabled; }
  Result<void> set_text(const std::string& text) override;
  Result<void> set_enabled(bool enabled) override;
  Result<void> set_checked(bool checked) override;

 private:
  HeadlessBackend& backend_;
  MenuItemSpec spec_;
};

class HeadlessMenu final : public Menu {
 public:
  explicit HeadlessMenu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

class HeadlessTrayIcon final : public TrayIcon {
 public:
  HeadlessTrayIcon(HeadlessBackend& backend, TrayConfig config)
      : backend_(backend), config_(std::move(config)) {}
  const std::string& id() const override { return config_.id; }
  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override;
  const TrayConfig& config() const { return config_; }

 private:
  HeadlessBackend& backend_;
  TrayConfig config_;
};

// Records notifications; `fail_with` makes the next ones fail with that text.
class HeadlessNotifier final : public Notifier {
 public:
  explicit HeadlessNotifier(HeadlessBackend& backend) : backend_(backend) {}
  // Follows the backend's main thread, wherever its loop runs.
  using Notifier::bind_to_this_thread;
  void show(const Notification& notification, std::function<void(Result<void>)> done) override;
  // Acts as the notification server would when the user picks `action` on shown[index].
  void invoke_action(std::size_t index, const std::string& action);
  std::vector<Notification> shown;
  std::string fail_with;

 private:
  HeadlessBackend& backend_;
  std::vector<std::function<void(const std::string&)>> handlers_;
};

class HeadlessOpener final : public Opener {
 public:
  explicit HeadlessOpener(HeadlessBackend& backend) : backend_(backend) {}
  Result<void> open_url(const std::string& url) override;
  bool opening_runs_code(const std::string& path) override;
  std::vector<std::string> opened;
  std::string fail_with;
  std::vector<std::string> code_files;  // the paths that opening_runs_code answers true for

 private:
  HeadlessBackend& backend_;
};

// An in-memory backend for tests: a run loop on the calling thread, windows and tray objects
// that record every call, and ways for a test to fire any event.
class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  Result<void> start(EventSink& sink, const Context& context) override;
  void run_loop() override;
  void quit_loop() override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  Result<std::shared_ptr<Window>> create_window(
      const WindowConfig& config, const std::vector<std::string>& api_scripts) override;
  Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemSpec& spec) override;
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayConfig& config) override;
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  TrayHost tray_host() const override { return tray_host_; }

  // What a test inspects.
  std::vector<std::string> calls() const;
  void record(std::string call);
  bool started() const { return sink_ != nullptr; }
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;
  std::shared_ptr<HeadlessTrayIcon> tray() const { return tray_; }
  HeadlessNotifier& headless_notifier() { return notifier_; }
  HeadlessOpener& headless_opener() { return opener_; }
  std::vector<Monitor> monitors{{"screen", {0, 0}, {1920, 1080}, 1.0}};
  // False plays a Wayland display for the windows created from then on.
  bool knows_positions = true;
  std::string fail_tray;    // makes tray creation fail with this text
  std::string fail_window;  // makes window creation fail with this text
  std::string fail_badge;   // makes the launcher badge fail with this text
  // The launcher badge's count; nothing while none is shown.
  std::optional<std::int64_t> badge;

  // What a test fires; call these on the loop thread (from a posted task).
  bool fire_close_requested(const std::string& label);  // true when the close was cancelled
  void fire_window_event(const std::string& label, WindowEvent event);
  void fire_reopen(bool has_visible_windows);
  void fire_exit_requested();
  // The display is gone: the shell runs its exit sequence and ends the process.
  [[noreturn]] void fire_display_lost();
  void fire_menu_event(const std::string& id);
  // A key pressed in the window: the window's shortcut hook first, then Ctrl+Q asks the page
  // and ends the program, and Ctrl+W closes the window, as on a desktop.
  void fire_key(const std::string& label, const Shortcut& key);
  void fire_tray_event(const TrayIconEvent& event);
  // The desktop's tray host comes or goes (a headless desktop has one from the start).
  void set_tray_host(TrayHost host);
  // A page call; the answer arrives in `reply`.
  void invoke(const std::string& label, const std::string& page_url, const std::string& command,
              nlohmann::json args, Responder::Reply reply);

 private:
  EventSink* sink_ = nullptr;
  ThreadChecker main_thread_;
  mutable std::mutex mutex_;  // guards queue_, quit_ and calls_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::vector<std::string> calls_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::shared_ptr<HeadlessTrayIcon> tray_;
  TrayHost tray_host_ = TrayHost::Present;
  HeadlessNotifier notifier_;
  HeadlessOpener opener_;
};

}  // namespace toolkit
