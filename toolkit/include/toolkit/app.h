#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/bridge.h"
#include "toolkit/context.h"
#include "toolkit/facility.h"
#include "toolkit/permissions.h"
#include "toolkit/state.h"

namespace toolkit {

using SetupStep = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using MenuEventHandler = std::function<void(App&, const std::string& id)>;
using TrayEventHandler = std::function<void(App&, const TrayIconEvent&)>;
using TrayHostHandler = std::function<void(App&, TrayHost host)>;
// Told why a restart could not start the program again; calls `finished` once it has done what
// it needs the run loop for (a last notification).
using RestartFailureHandler =
    std::function<void(App&, const Error& error, std::function<void()> finished)>;

// How long the run loop runs again for the restart-failure handler at most.
inline constexpr std::chrono::seconds kLastMessageWait{3};

// The running shell: owns the backend, the windows, the shared records and the handlers.
class App final : private EventSink {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  // The command line as the process received it, program path first.
  const std::vector<std::string>& args() const { return args_; }
  // The canonical path of the program as it is started: the entry point the builder was given
  // (a launcher that executed this process), else the running executable, recorded at start.
  // Restarts execute it.
  const std::string& executable_path() const { return executable_path_; }
  StateRegistry& states() { return states_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  Backend& backend() { return *backend_; }

  // Windows, menus, the tray icon and the badge belong to the main thread: calling these from
  // another thread ends the process (see thread_check.h).
  // Windows. Creation runs the facilities' window-ready hooks before it returns.
  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);
  std::shared_ptr<Window> window(const std::string& label) const;

  [[nodiscard]] Result<std::shared_ptr<MenuItem>> create_menu_item(const MenuItemSpec& spec);
  [[nodiscard]] Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items);
  [[nodiscard]] Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayConfig& config);
  void on_menu_event(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }
  void on_tray_event(TrayEventHandler handler) { tray_handlers_.push_back(std::move(handler)); }
  // Whether the desktop shows the tray icon now, and the handlers told when that changes.
  TrayHost tray_host() const;
  void on_tray_host_change(TrayHostHandler handler) {
    tray_host_handlers_.push_back(std::move(handler));
  }
  Notifier& notifier() { return backend_->notifier(); }
  Opener& opener() { return backend_->opener(); }
  // The application's launcher badge: a count, or nothing to remove it.
  [[nodiscard]] Result<void> set_badge_count(std::optional<std::int64_t> count);

  // Threads. `post` queues to the main loop from any thread; `run_on_main` runs at once when
  // already there. `post_and_wait` blocks the calling worker until the task has run on the
  // main thread and must not be called from it. `spawn` starts a detached background task.
  void post(std::function<void()> task);
  void run_on_main(std::function<void()> task);
  void post_and_wait(std::function<void()> task);
  void spawn(std::function<void()> task);
  bool is_main_thread() const { return backend_->is_main_thread(); }

  // Asks the run loop to end with `code` (from any thread). The exit sequence runs first;
  // the restart code makes run() start the program again afterwards.
  void exit(int code);
  void restart() { exit(kRestartExitCode); }

  // Runs the loop until the exit sequence has finished and returns the exit code.
  int run_until_exit(RunEventHandler handler);
  // Runs the loop and ends the process with its exit code, or re-executes the program for
  // the restart code. When that fails, the restart-failure handler runs (with the loop running
  // again for at most kLastMessageWait) and the process ends with kRestartFailedExitCode.
  // Never returns.
  [[noreturn]] void run(RunEventHandler handler);

 private:
  friend class Builder;
  App(Context context, std::unique_ptr<Backend> backend, std::vector<std::string> args,
      const std::string& entry_point);

  void on_loop_ready() override;
  void on_window_event(const std::string& label, WindowEvent& event) override;
  void on_invoke(Invocation invocation) override;
  void on_menu_event(const std::string& id) override;
  void on_tray_event(const TrayIconEvent& event) override;
  void on_reopen(bool has_visible_windows) override;
  void on_exit_requested() override;
  void on_tray_host_changed() override;
  [[noreturn]] void on_display_lost() override;

  // Ends the process unless called on the main thread.
  void check_main_thread(std::string_view what) const;
  void dispatch_run_event(const RunEvent& event);
  void run_loop_for_last_task(std::chrono::milliseconds bound,
                              const std::function<void(std::function<void()>)>& task);
  void request_exit(std::optional<int> code);
  std::vector<std::string> page_api_scripts() const;

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::string> args_;
  std::string executable_path_;
  StateRegistry states_;
  std::vector<Facility> facilities_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::vector<WindowEventHandler> window_handlers_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<TrayEventHandler> tray_handlers_;
  std::vector<TrayHostHandler> tray_host_handlers_;
  RunEventHandler run_handler_;
  RestartFailureHandler restart_failure_handler_;
  std::optional<PermissionChecker> permissions_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  bool set_up_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// Collects facilities, shared records and handlers, then builds the shell.
class Builder {
 public:
  Builder& facility(Facility facility);
  // Registers a shared record; a second record of the same type is ignored.
  template <class T>
  Builder& manage(std::shared_ptr<T> record) {
    state_adders_.push_back([record](StateRegistry& states) { states.add<T>(record); });
    return *this;
  }
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  Builder& window_event_handler(WindowEventHandler handler);
  Builder& restart_failure_handler(RestartFailureHandler handler);
  // The executable that starts the program, when that is not the running executable itself
  // (a small launcher that executed it). Ignored when empty or when it cannot be made canonical.
  Builder& entry_point(std::string path);
  std::vector<std::string> facility_names() const;

  // Initialises the facilities in registration order (one may end the process), then starts
  // the backend. `args` is the command line, program path first.
  [[nodiscard]] Result<std::unique_ptr<App>> build(Context context,
                                                   std::unique_ptr<Backend> backend,
                                                   std::vector<std::string> args);

 private:
  std::vector<Facility> facilities_;
  std::vector<std::function<void(StateRegistry&)>> state_adders_;
  CommandHandler command_handler_;
  SetupStep setup_;
  std::vector<WindowEventHandler> window_handlers_;
  RestartFailureHandler restart_failure_handler_;
  std::string entry_point_;
};

}  // namespace toolkit
