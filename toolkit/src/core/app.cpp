#include "toolkit/app.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "toolkit/text.h"
#include "toolkit/thread_check.h"

namespace toolkit {

namespace {

// The canonical path of `entry_point` when one is given and exists, else that of the running
// executable; empty when the system cannot tell.
std::string canonical_executable_path(const std::string& entry_point) {
  std::error_code error;
  if (!entry_point.empty()) {
    auto path = std::filesystem::canonical(entry_point, error);
    if (!error)
      return path.string();
  }
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Ends the process once the run is over. Detached workers (an update check in the middle of a
// TLS exchange, the removal of old files, the instance listener) may still be running, so the
// libraries' exit handlers must not run under them: OpenSSL's, for one, frees what a worker's
// connection is using. Everything the program keeps has been written at the exit event; only
// the standard streams are left to flush.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

App::App(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args,
         const std::string& entry_point)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      args_(std::move(args)),
      executable_path_(canonical_executable_path(entry_point)) {}

App::~App() = default;

void App::check_main_thread(std::string_view what) const {
  if (!backend_->is_main_thread())
    fail_thread_check(std::string(what) + " called outside the main thread");
}

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
  check_main_thread("App::create_window");
  if (windows_.contains(config.label)) {
    return fail("a window labelled '" + config.label + "' already exists");
  }
  auto window = backend_->create_window(config, page_api_scripts());
  if (!window)
    return window;
  windows_[config.label] = *window;
  for (auto& facility : facilities_) {
    if (facility.on_window_ready)
      facility.on_window_ready(*this, **window);
  }
  return window;
}

std::shared_ptr<Window> App::window(const std::string& label) const {
  check_main_thread("App::window");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<MenuItem>> App::create_menu_item(const MenuItemSpec& spec) {
  check_main_thread("App::create_menu_item");
  return backend_->create_menu_item(spec);
}

Result<std::shared_ptr<Menu>> App::create_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  check_main_thread("App::create_menu");
  return backend_->create_menu(std::move(items));
}

Result<std::shared_ptr<TrayIcon>> App::create_tray_icon(const TrayConfig& config) {
  check_main_thread("App::create_tray_icon");
  return backend_->create_tray_icon(config);
}

TrayHost App::tray_host() const {
  check_main_thread("App::tray_host");
  return backend_->tray_host();
}

Result<void> App::set_badge_count(std::optional<std::int64_t> count) {
  check_main_thread("App::set_badge_count");
  return backend_->set_badge_count(count);
}

void App::post(std::function<void()> task) {
  backend_->post(std::move(task));
}

void App::run_on_main(std::function<void()> task) {
  if (backend_->is_main_thread()) {
    task();
  } else {
    backend_->post(std::move(task));
  }
}

void App::post_and_wait(std::function<void()> task) {
  if (backend_->is_main_thread())
    fail_thread_check("post_and_wait called on the main thread, which it would wait for");
  std::promise<void> done;
  auto finished = done.get_future();
  backend_->post([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

void App::spawn(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

void App::exit(int code) {
  backend_->post([this, code] { request_exit(code); });
}

int App::run_until_exit(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  backend_->run_loop();
  return exit_code_;
}

void App::run(RunEventHandler handler) {
  int code = run_until_exit(std::move(handler));
  if (code != kRestartExitCode)
    end_process(code);
  std::string failure = "the path of the program is unknown";
  if (!executable_path_.empty()) {
    std::vector<char*> argv;
    for (auto& arg : args_)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(executable_path_.c_str(), argv.data());
    failure = executable_path_ + ": " + std::strerror(errno);
  }
  // The program could not start again: say so, and end with a status that says so too, rather
  // than the restart request itself (which the system would truncate to 255).
  Error error{"cannot restart " + failure};
  std::fprintf(stderr, "%s\n", error.message.c_str());
  std::fflush(stderr);
  if (restart_failure_handler_) {
    run_loop_for_last_task(kLastMessageWait, [this, &error](std::function<void()> finished) {
      restart_failure_handler_(*this, error, std::move(finished));
    });
  }
  end_process(kRestartFailedExitCode);
}

void App::run_loop_for_last_task(std::chrono::milliseconds bound,
                                 const std::function<void(std::function<void()>)>& task) {
  // Whichever comes first, the task's end or the bound, ends the loop; the other finds it done.
  // Both may outlive this call (the process ends right after it), so they share only this flag.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Backend* backend = backend_.get();
  auto finished = [ended, backend] {
    if (!ended->exchange(true))
      backend->quit_loop();
  };
  backend_->post([task, finished] { task(finished); });
  std::thread([finished, bound] {
    std::this_thread::sleep_for(bound);
    finished();
  }).detach();
  backend_->run_loop();
  ended->store(true);
}

void App::dispatch_run_event(const RunEvent& event) {
  for (auto& facility : facilities_) {
    if (facility.on_run_event)
      facility.on_run_event(*this, event);
  }
  if (run_handler_)
    run_handler_(*this, event);
}

void App::request_exit(std::optional<int> code) {
  if (exiting_)
    return;
  Cancel cancel;
  RunEvent requested{.kind = RunEventKind::ExitRequested, .exit_code = code, .cancel = &cancel};
  dispatch_run_event(requested);
  // The restart code is never held back: the updater has already replaced the program.
  if (cancel.cancelled() && code != kRestartExitCode)
    return;
  exiting_ = true;
  exit_code_ = code.value_or(0);
  dispatch_run_event(RunEvent{.kind = RunEventKind::Exit});
  backend_->quit_loop();
}

std::vector<std::string> App::page_api_scripts() const {
  std::vector<std::string> scripts;
  for (auto& facility : facilities_) {
    if (facility.page_script.empty())
      continue;
    std::string script = facility.page_script;
    replace_all(script, "@PAGE_GLOBAL@", context_.page_global);
    scripts.push_back(std::move(script));
  }
  return scripts;
}

void App::on_loop_ready() {
  if (set_up_)
    return;
  set_up_ = true;
  if (setup_) {
    auto result = setup_(*this);
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
      std::fflush(stderr);
      std::abort();
    }
  }
  dispatch_run_event(RunEvent{.kind = RunEventKind::Ready});
}

void App::on_window_event(const std::string& label, WindowEvent& event) {
  auto window = this->window(label);
  if (!window)
    return;
  for (auto& facility : facilities_) {
    if (facility.on_window_event)
      facility.on_window_event(*this, *window, event);
  }
  for (auto& handler : window_handlers_)
    handler(*window, event);
  dispatch_run_event(
      RunEvent{.kind = RunEventKind::WindowEvent, .window_label = label, .window_event = event});
  if (event.kind == WindowEventKind::Destroyed)
    windows_.erase(label);
}

void App::on_invoke(Invocation invocation) {
  auto allowed =
      permissions_->check(invocation.command, invocation.window_label, invocation.page_url);
  if (!allowed) {
    invocation.responder.reject(allowed.error().message);
    return;
  }
  auto dot = invocation.command.find('.');
  if (dot != std::string::npos) {
    auto space = invocation.command.substr(0, dot);
    auto operation = invocation.command.substr(dot + 1);
    for (auto& facility : facilities_) {
      if (facility.page_namespace != space)
        continue;
      auto it = facility.operations.find(operation);
      if (it != facility.operations.end() && it->second(*this, invocation))
        return;
    }
  } else if (command_handler_ && command_handler_(*this, invocation)) {
    return;
  }
  invocation.responder.reject(unknown_command_error(invocation.command));
}

void App::on_menu_event(const std::string& id) {
  for (auto& handler : menu_handlers_)
    handler(*this, id);
  dispatch_run_event(RunEvent{.kind = RunEventKind::MenuEvent, .id = id});
}

void App::on_tray_event(const TrayIconEvent& event) {
  for (auto& handler : tray_handlers_)
    handler(*this, event);
  dispatch_run_event(RunEvent{.kind = RunEventKind::TrayIconEvent, .tray_event = event});
}

void App::on_reopen(bool has_visible_windows) {
  dispatch_run_event(
      RunEvent{.kind = RunEventKind::Reopen, .has_visible_windows = has_visible_windows});
}

void App::on_exit_requested() {
  request_exit(std::nullopt);
}

void App::on_tray_host_changed() {
  auto host = backend_->tray_host();
  for (auto& handler : tray_host_handlers_)
    handler(*this, host);
}

void App::on_display_lost() {
  // Without a display nothing can be asked or shown: the exit sequence runs even when a
  // handler would hold the exit back, and the process ends here, since the display toolkit
  // cannot go on. Other threads may still run, so no static destructor runs after this.
  request_exit(std::nullopt);
  if (!exiting_) {
    exiting_ = true;
    dispatch_run_event(RunEvent{.kind = RunEventKind::Exit});
  }
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

Builder& Builder::facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::window_event_handler(WindowEventHandler handler) {
  window_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::restart_failure_handler(RestartFailureHandler handler) {
  restart_failure_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::entry_point(std::string path) {
  entry_point_ = std::move(path);
  return *this;
}

std::vector<std::string> Builder::facility_names() const {
  std::vector<std::string> names;
  for (auto& facility : facilities_)
    names.push_back(facility.name);
  return names;
}

Result<std::unique_ptr<App>> Builder::build(Context context, std::unique_ptr<Backend> backend,
                                            std::vector<std::string> args) {
  auto permissions = PermissionChecker::create(context.capabilities, context.local_scheme);
  TOOLKIT_TRY(permissions);

  std::unique_ptr<App> app(
      new App(std::move(context), std::move(backend), std::move(args), entry_point_));
  app->permissions_ = std::move(*permissions);
  for (auto& add : state_adders_)
    add(app->states_);
  app->command_handler_ = std::move(command_handler_);
  app->setup_ = std::move(setup_);
  app->window_handlers_ = std::move(window_handlers_);
  app->restart_failure_handler_ = std::move(restart_failure_handler_);

  // Facilities come first and one at a time: a facility may end the process here (a second
  // launch handing over to the running instance) before the display is ever opened.
  for (auto& facility : facilities_) {
    app->facilities_.push_back(std::move(facility));
    auto& added = app->facilities_.back();
    if (added.init) {
      auto result = added.init(*app);
      TOOLKIT_TRY(result);
    }
  }
  facilities_.clear();

  auto started = app->backend_->start(*app, app->context_);
  TOOLKIT_TRY(started);
  return app;
}

}  // namespace toolkit
