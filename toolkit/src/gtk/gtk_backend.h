#pragma once

#include <glib.h>

#include <vector>

#include "desktop.h"
#include "desktop_services.h"
#include "glib_handles.h"
#include "toolkit/backend.h"
#include "toolkit/thread_check.h"

namespace toolkit {

// The Linux desktop backend: GTK 3 windows holding WebKitGTK web views, run by the GLib main
// loop of the process's main thread.
class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  [[nodiscard]] Result<void> start(EventSink& sink, const Context& context) override;
  void run_loop() override;
  void quit_loop() override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;

  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(
      const WindowConfig& config, const std::vector<std::string>& api_scripts) override;
  [[nodiscard]] Result<std::shared_ptr<MenuItem>> create_menu_item(
      const MenuItemSpec& spec) override;
  [[nodiscard]] Result<std::shared_ptr<Menu>> create_menu(
      std::vector<std::shared_ptr<MenuItem>> items) override;
  [[nodiscard]] Result<std::shared_ptr<TrayIcon>> create_tray_icon(
      const TrayConfig& config) override;
  Notifier& notifier() override;
  Opener& opener() override { return opener_; }
  [[nodiscard]] Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  TrayHost tray_host() const override;

 private:
  static gboolean on_loop_started(gpointer self);
  static gboolean on_termination_signal(gpointer self);
  void watch_display_connection();

  EventSink* sink_ = nullptr;
  const Context* context_ = nullptr;
  // The thread that made the backend: the process's main thread, which runs the loop.
  ThreadChecker main_thread_;
  glib::MainLoopPtr loop_;
  // The handlers of the termination signals, removed before this goes.
  std::vector<glib::SourceId> signal_sources_;
  bool ready_reported_ = false;
  bool software_rendering_ = false;
  UnavailableNotifier unavailable_notifier_;
  GioOpener opener_;
  // Tray, menu, notifications and badge over the session bus; made when the display opens.
  std::unique_ptr<dbus::Desktop> desktop_;
};

}  // namespace toolkit
