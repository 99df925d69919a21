#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toolkit {

// Lets a handler cancel the default action of an event (a close, an exit).
class Cancel {
 public:
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  bool cancelled_ = false;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class WindowEventKind {
  CloseRequested,  // cancellable through `cancel`
  Destroyed,
  Moved,    // `position` holds the new outer position
  Resized,  // `size` holds the new inner size
  Focused,
  Unfocused,
  ScaleFactorChanged,
  WebProcessEnded,  // the page's content process ended (crash, kill, memory limit)
  LoadFailed,  // `url`, `load_failure`, `top_level`; `cancel` keeps the built-in error page away
};

// Why a page or one of its resources could not be loaded. Cancelled loads, loads stopped by a
// navigation decision and downloads are not failures and are not reported.
enum class LoadFailure {
  Network,      // the server could not be reached, or the connection broke
  Certificate,  // the server's TLS certificate was refused
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  PhysicalPosition position;
  PhysicalSize size;
  Cancel* cancel = nullptr;  // set for CloseRequested and top-level LoadFailed
  std::string url;
  LoadFailure load_failure = LoadFailure::Network;
  bool top_level = false;  // the window's own document, not a resource inside it
};

enum class RunEventKind {
  Ready,
  Reopen,         // `has_visible_windows`
  ExitRequested,  // `exit_code` (nothing: asked by the system or the user), `cancel`
  Exit,
  WindowEvent,    // `window_label`, `window_event`
  MenuEvent,      // `id`
  TrayIconEvent,  // `tray_event`
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  std::string tray_id;
  MouseButton button = MouseButton::Left;
  ButtonState button_state = ButtonState::Up;
  PhysicalPosition position;
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  bool has_visible_windows = false;
  std::optional<int> exit_code;
  Cancel* cancel = nullptr;
  std::string window_label;
  WindowEvent window_event;
  std::string id;
  TrayIconEvent tray_event;
};

// The exit code with which the updater asks for the program to be started again.
inline constexpr int kRestartExitCode = 2147483647;
// The status of a process whose restart could not start the program again, as a shell reports
// a command that it found but could not execute.
inline constexpr int kRestartFailedExitCode = 126;

}  // namespace toolkit
