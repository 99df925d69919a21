#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/bridge.h"
#include "toolkit/context.h"
#include "toolkit/events.h"
#include "toolkit/menu.h"
#include "toolkit/notifier.h"
#include "toolkit/tray.h"
#include "toolkit/window.h"

namespace toolkit {

// What a backend reports to the shell. Every call arrives on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_loop_ready() = 0;
  // Window events; for CloseRequested the backend closes the window unless `event.cancel` was
  // used. The backend reports Destroyed once the window is gone.
  virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void on_invoke(Invocation invocation) = 0;
  virtual void on_menu_event(const std::string& id) = 0;
  virtual void on_tray_event(const TrayIconEvent& event) = 0;
  virtual void on_reopen(bool has_visible_windows) = 0;
  // The user (standard Quit) or the system (termination signal) asks the program to end.
  virtual void on_exit_requested() = 0;
  // The desktop's tray host came or went (see Backend::tray_host).
  virtual void on_tray_host_changed() {}
  // The connection to the display is gone (the session ended under the program): the exit
  // sequence runs at once, the page is not asked, and the process ends without returning here.
  [[noreturn]] virtual void on_display_lost() { std::_Exit(1); }
};

// The platform seam: one implementation per desktop, chosen at build time, plus the headless
// one for tests. Only the main thread calls it, except `post`.
class Backend {
 public:
  virtual ~Backend() = default;

  // Opens the display and initialises the platform toolkit; called after the facilities.
  [[nodiscard]] virtual Result<void> start(EventSink& sink, const Context& context) = 0;
  // Runs the main loop: reports on_loop_ready once, returns after quit_loop.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Queues a task to the main loop; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // `api_scripts` run in every top-level page before the window's initialization script.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(
      const WindowConfig& config, const std::vector<std::string>& api_scripts) = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<MenuItem>> create_menu_item(
      const MenuItemSpec& spec) = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(
      const TrayConfig& config) = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  // The application's launcher badge, which all its windows share: a count, or nothing to
  // remove it.
  [[nodiscard]] virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
  // Whether a tray host shows the tray icon now; changes are reported to the sink.
  virtual TrayHost tray_host() const = 0;
};

}  // namespace toolkit
