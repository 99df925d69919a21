/*
 * Runs the toolkit without a display: windows, menu items, the tray icon, notifications and opened
 * links live in memory, and the calls made on them are written to one log in the backend. Strings
 * such as fail_window or failing_operation make the matching call fail on demand. The fire_
 * methods play the desktop's part and hand events straight to the sink given to start(), so
 * start() has to come first. Posted tasks run in order on the thread inside run_loop(), until
 * quit_loop(). One mutex guards the log, the queue and the quit flag.
 */
#include "headless_backend.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace toolkit {

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, const WindowConfig& config,
                               std::vector<std::string> api_scripts)
    : backend_(backend), config_(config), api_scripts_(std::move(api_scripts)) {
  state.title = config.title;
  state.url = config.url;
  state.visible = config.visible;
  // The configured logical size is taken over one to one, only rounded: the headless screen has no
  // scaling of its own here.
  state.size = {static_cast<int>(std::lround(config.inner_size.width)),
                static_cast<int>(std::lround(config.inner_size.height))};
  state.knows_position = backend.knows_positions;
  // Centres on the first monitor: an 800x600 window on a 1920x1080 screen at the origin lands at
  // 560,240. Without monitors, or where positions are unknown, the position keeps its initial
  // value.
  if (config.centered && state.knows_position && !backend.monitors.empty()) {
    auto& screen = backend.monitors.front();
    state.position = {screen.position.x + (screen.size.width - state.size.width) / 2,
                      screen.position.y + (screen.size.height - state.size.height) / 2};
  }
}

// The common gate for window operations: it checks the thread, logs the call, then decides whether
// the call fails. A failing call is therefore in the log too, and callers change their state only
// when the result is good.
Result<void> HeadlessWindow::record(const std::string& call) {
  if (!backend_.is_main_thread())
    fail_thread_check("window " + config_.label + " " + call + " called outside the main thread");
  backend_.record("window " + config_.label + " " + call);
  // Matches by prefix, because the logged call also carries its arguments: "set_title" catches
  // "set_title Hello", and "set_f" would catch both set_focus and set_fullscreen. An empty string
  // fails nothing.
  if (!failing_operation.empty() && call.starts_with(failing_operation)) {
    return fail(failing_operation + " failed");
  }
  return {};
}

Result<void> HeadlessWindow::show() {
  auto result = record("show");
  if (result)
    state.visible = true;
  return result;
}

Result<void> HeadlessWindow::hide() {
  auto result = record("hide");
  if (result)
    state.visible = false;
  return result;
}

Result<void> HeadlessWindow::minimize() {
  auto result = record("minimize");
  if (result) {
    state.minimized = true;
    // Minimising a hidden window also makes it visible, as the GTK window does.
    state.visible = true;
  }
  return result;
}

Result<void> HeadlessWindow::unminimize() {
  auto result = record("unminimize");
  if (result)
    state.minimized = false;
  return result;
}

Result<void> HeadlessWindow::set_focus() {
  auto result = record("set_focus");
  if (result)
    state.focused = true;
  return result;
}

Result<void> HeadlessWindow::present(const std::string& activation_token) {
  auto result = record("present " + activation_token);
  if (result) {
    state.focused = true;
    // The token is kept so that a caller can check which one arrived with the last successful
    // present.
    state.activation_token = activation_token;
  }
  return result;
}

Result<void> HeadlessWindow::set_title(const std::string& title) {
  auto result = record("set_title " + title);
  if (result)
    state.title = title;
  return result;
}

Result<void> HeadlessWindow::maximize() {
  auto result = record("maximize");
  if (result)
    state.maximized = true;
  return result;
}

Result<void> HeadlessWindow::set_fullscreen(bool fullscreen) {
  auto result = record(std::string("set_fullscreen ") + (fullscreen ? "true" : "false"));
  if (result)
    state.fullscreen = fullscreen;
  return result;
}

Result<void> HeadlessWindow::set_decorations(bool decorated) {
  auto result = record(std::string("set_decorations ") + (decorated ? "true" : "false"));
  if (result)
    state.decorated = decorated;
  return result;
}

Result<void> HeadlessWindow::set_inner_size(PhysicalSize size) {
  auto result =
      record("set_inner_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  if (result)
    state.size = size;
  return result;
}

Result<void> HeadlessWindow::set_outer_position(PhysicalPosition position) {
  auto result =
      record("set_outer_position " + std::to_string(position.x) + "," + std::to_string(position.y));
  // Where positions are unknown the call still succeeds and is logged, but the position stays as
  // it was.
  if (result && state.knows_position)
    state.position = position;
  return result;
}

Result<void> HeadlessWindow::navigate(const std::string& url) {
  auto result = record("navigate " + url);
  // A navigation the filter turns away is no error: the call is logged and succeeds, and only the
  // address stays the same.
  if (result && would_navigate({.url = url}))
    state.url = url;
  return result;
}

// With page_asks_first unset the callback runs before this returns. Otherwise it waits in
// close_question_ until answer_close_question(), page_closed() or page_process_ended() settles it.
void HeadlessWindow::close_page_then(std::function<void()> on_agreed) {
  (void)record("close_page");  // the answer is the page's, not the call's
  if (!page_asks_first) {
    on_agreed();
    return;
  }
  // The number of the question is kept, because kept() needs it to tell which question the user
  // turned down.
  last_question_ = close_question_.ask(std::move(on_agreed));
}

void HeadlessWindow::answer_close_question(bool leave) {
  (void)record(leave ? "the user leaves the page" : "the user stays on the page");
  if (leave) {
    page_closed();
  } else {
    close_question_.kept(last_question_);  // as a web view finds out, right after the answer
  }
}

// A close that was asked for runs its stored callback and stops there. With no agreement waiting,
// the page is closing by itself, and the program gets an ordinary close request that it may
// cancel.
void HeadlessWindow::page_closed() {
  if (auto agreed = close_question_.take_agreement()) {
    agreed();
    return;
  }
  (void)backend_.fire_close_requested(config_.label);
}

void HeadlessWindow::page_process_ended() {
  // A close asked of the dead page would never be answered; the page is gone anyway.
  if (auto agreed = close_question_.take_agreement())
    agreed();
  // Sent whether or not a close was waiting, and after its callback has run.
  backend_.fire_window_event(config_.label, WindowEvent{.kind = WindowEventKind::WebProcessEnded});
}

Result<std::vector<Monitor>> HeadlessWindow::available_monitors() const {
  return answer("available_monitors", backend_.monitors);
}

Result<void> HeadlessWindow::reload(CacheMode cache) {
  // No state changes on a reload; the log text alone tells the two cache modes apart.
  return record(cache == CacheMode::Bypass ? "reload bypassing the cache" : "reload");
}

Result<void> HeadlessWindow::set_zoom(double level) {
  // std::to_string writes six decimals, so a level of 1.5 is logged as "set_zoom 1.500000".
  auto result = record("set_zoom " + std::to_string(level));
  if (result)
    state.zoom = level;
  return result;
}

bool HeadlessWindow::would_navigate(const Navigation& navigation) const {
  // Without a filter every navigation is allowed.
  return !config_.navigation_filter || config_.navigation_filter(navigation);
}

Result<void> HeadlessMenuItem::set_text(const std::string& text) {
  // Menu items write to the backend's log directly, without the thread check and the provoked
  // failures that windows have.
  backend_.record("menu_item " + spec_.id + " set_text " + text);
  spec_.text = text;
  return {};
}

Result<void> HeadlessMenuItem::set_enabled(bool enabled) {
  backend_.record("menu_item " + spec_.id + " set_enabled " + (enabled ? "true" : "false"));
  spec_.enabled = enabled;
  return {};
}

Result<void> HeadlessMenuItem::set_checked(bool checked) {
  backend_.record("menu_item " + spec_.id + " set_checked " + (checked ? "true" : "false"));
  spec_.checked = checked;
  return {};
}

Result<void> HeadlessTrayIcon::set_tooltip(const std::optional<std::string>& tooltip) {
  backend_.record("tray " + config_.id + " set_tooltip " + tooltip.value_or("(none)"));
  config_.tooltip = tooltip;
  return {};
}

void HeadlessNotifier::show(const Notification& notification,
                            std::function<void(Result<void>)> done) {
  backend_.record("notify " + notification.title + " | " + notification.body);
  shown.push_back(notification);
  // Pushed for each notification, even one that is about to fail, so that an index into shown also
  // finds its handler.
  handlers_.push_back(action_handler(notification));
  // The outcome is delivered before show() returns, so done must not count on running later.
  if (!fail_with.empty()) {
    done(fail(fail_with));
  } else {
    done({});
  }
}

void HeadlessNotifier::invoke_action(std::size_t index, const std::string& action) {
  // An index out of range, or a notification without a handler, is ignored.
  if (index < handlers_.size() && handlers_[index])
    handlers_[index](action);
}

Result<void> HeadlessOpener::open_url(const std::string& url) {
  backend_.record("open " + url);
  // A failed opening is in the call log but not in opened, which lists successes only.
  if (!fail_with.empty())
    return fail(fail_with);
  opened.push_back(url);
  return {};
}

bool HeadlessOpener::opening_runs_code(const std::string& path) {
  // Only an exact match with a listed path counts; the file itself is not looked at.
  return std::ranges::find(code_files, path) != code_files.end();
}

HeadlessBackend::HeadlessBackend() : notifier_(*this), opener_(*this) {}
HeadlessBackend::~HeadlessBackend() = default;

Result<void> HeadlessBackend::start(EventSink& sink, const Context&) {
  // Only the address is kept, so the sink has to outlive its use by the backend.
  sink_ = &sink;
  main_thread_.bind_to_this_thread();
  notifier_.bind_to_this_thread();
  record("start");
  return {};
}

void HeadlessBackend::run_loop() {
  // Binds again, because the loop may run on another thread than start() did; from here on the
  // loop's thread is the main thread.
  main_thread_.bind_to_this_thread();
  notifier_.bind_to_this_thread();
  // Comes before the first task: what was posted earlier waits in the queue until this returns.
  sink_->on_loop_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The condition is checked before sleeping, so a task posted or a quit asked before the loop
      // got here is not missed.
      wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quitting wins over waiting work: with three tasks still queued, none of them runs.
      if (quit_)
        return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, since a task may itself call post(), record() or quit_loop(),
    // which take it.
    task();
  }
}

void HeadlessBackend::quit_loop() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  wake_.notify_all();
}

bool HeadlessBackend::is_main_thread() const {
  return main_thread_.on_owner_thread();
}

Result<std::shared_ptr<Window>> HeadlessBackend::create_window(
    const WindowConfig& config, const std::vector<std::string>& api_scripts) {
  record("create_window " + config.label);
  if (!fail_window.empty())
    return fail(fail_window);
  auto window = std::make_shared<HeadlessWindow>(*this, config, api_scripts);
  // The map shares ownership with the caller, so window() finds it later. A second window with the
  // same label takes the place of the first.
  windows_[config.label] = window;
  return std::shared_ptr<Window>(window);
}

Result<std::shared_ptr<MenuItem>> HeadlessBackend::create_menu_item(const MenuItemSpec& spec) {
  record("create_menu_item " + spec.id);
  return std::shared_ptr<MenuItem>(std::make_shared<HeadlessMenuItem>(*this, spec));
}

Result<std::shared_ptr<Menu>> HeadlessBackend::create_menu(
    std::vector<std::shared_ptr<MenuItem>> items) {
  record("create_menu");
  return std::shared_ptr<Menu>(std::make_shared<HeadlessMenu>(std::move(items)));
}

Result<std::shared_ptr<TrayIcon>> HeadlessBackend::create_tray_icon(const TrayConfig& config) {
  record("create_tray_icon " + config.id);
  if (!fail_tray.empty())
    return fail(fail_tray);
  // The backend remembers the latest tray icon only; an earlier one lives on just as long as its
  // other owners hold it.
  tray_ = std::make_shared<HeadlessTrayIcon>(*this, config);
  return std::shared_ptr<TrayIcon>(tray_);
}

Result<void> HeadlessBackend::set_badge_count(std::optional<std::int64_t> count) {
  main_thread_.check("HeadlessBackend::set_badge_count");
  record("set_badge_count " + (count ? std::to_string(*count) : "none"));
  if (!fail_badge.empty())
    return fail(fail_badge);
  // Reached only on success, so a provoked failure leaves the previous badge in place; an empty
  // count clears it.
  badge = count;
  return {};
}

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can go through it while other threads add
  // calls.
  return calls_;
}

void HeadlessBackend::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Returns true when the program cancelled the close and the window stays. The sink must decide
// during the call, as the event points to a local Cancel.
bool HeadlessBackend::fire_close_requested(const std::string& label) {
  Cancel cancel;
  WindowEvent event{.kind = WindowEventKind::CloseRequested, .cancel = &cancel};
  sink_->on_window_event(label, event);
  if (!cancel.cancelled()) {
    // The window goes away as a real one would.
    windows_.erase(label);
    // Sent after the window has left the map, so a sink that looks the label up now gets null.
    WindowEvent destroyed{.kind = WindowEventKind::Destroyed};
    sink_->on_window_event(label, destroyed);
  }
  return cancel.cancelled();
}

void HeadlessBackend::fire_window_event(const std::string& label, WindowEvent event) {
  sink_->on_window_event(label, event);
}

void HeadlessBackend::fire_reopen(bool has_visible_windows) {
  sink_->on_reopen(has_visible_windows);
}

void HeadlessBackend::fire_exit_requested() {
  sink_->on_exit_requested();
}

void HeadlessBackend::fire_menu_event(const std::string& id) {
  sink_->on_menu_event(id);
}

void HeadlessBackend::fire_key(const std::string& label, const Shortcut& key) {
  auto window = this->window(label);
  if (!window)
    return;
  // The window's own shortcut handler goes first; when it returns true, the built-in keys below
  // are not tried.
  if (window->config().on_shortcut && window->config().on_shortcut(key))
    return;
  if (!key.control || key.shift || key.alt)
    return;
  // Ctrl+Q lets the page object before the exit is requested, while Ctrl+W goes straight to the
  // close request without asking the page.
  if (key.name == "q") {
    window->close_page_then([this] { sink_->on_exit_requested(); });
  } else if (key.name == "w") {
    (void)fire_close_requested(label);
  }
}

void HeadlessBackend::fire_tray_event(const TrayIconEvent& event) {
  sink_->on_tray_event(event);
}

void HeadlessBackend::fire_display_lost() {
  sink_->on_display_lost();
  std::_Exit(1);  // not reached: the sink ends the process
}

void HeadlessBackend::set_tray_host(TrayHost host) {
  tray_host_ = host;
  // Before start() there is no sink to tell, so the host is only stored.
  if (sink_)
    sink_->on_tray_host_changed();
}

void HeadlessBackend::invoke(const std::string& label, const std::string& page_url,
                             const std::string& command, nlohmann::json args,
                             Responder::Reply reply) {
  // Calls the sink directly on the caller's thread. The label and page address are passed on as
  // given, without comparing them with an existing window.
  sink_->on_invoke(Invocation{.command = command,
                              .args = std::move(args),
                              .window_label = label,
                              .page_url = page_url,
                              .responder = Responder(std::move(reply))});
}

}  // namespace toolkit
