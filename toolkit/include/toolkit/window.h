#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/events.h"
#include "toolkit/window_features.h"

namespace toolkit {

// A rectangle of the screen, physical pixels.
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // physical pixels
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;
  // The part that windows may use, without panels and docks (screen coordinates, physical
  // pixels). Empty where the system does not tell: the whole monitor then.
  PhysicalRect work_area;
  // The monitor on which windows open when nothing else places them.
  bool primary = false;
};

// What the web view tells about a navigation it is about to make.
struct Navigation {
  std::string url;
  // The page asked for a new window (window.open, a link with a target such as "_blank").
  // Nothing opens in the web view, whatever the filter answers.
  bool new_window = false;
  // The user's click or key press started it, as far as the web view can tell.
  bool user_gesture = false;
};

struct WindowConfig;

// Asked when a page asks for a new window (a link with a target, window.open, a link clicked
// with the middle button or with Ctrl or Shift held) and the navigation filter let it through.
// Answers how to make the secondary window that shows it, or nothing to open none.
using NewWindowHandler = std::function<std::optional<WindowConfig>(const Navigation& navigation)>;

// Answers whether the web view may go to an address; asked before every navigation of the top
// frame, of the frames that the window's frame policy lets load, and for every new window.
// The web view does not tell the filter which frame navigates.
using NavigationFilter = std::function<bool(const Navigation& navigation)>;

// Which frames (iframe, frame, object, embed) the pages of a window may hold.
enum class FramePolicy {
  // Frames load what the navigation filter lets through.
  Any,
  // Only frames on the origin of the page that holds them. The web view refuses every other
  // frame load and every navigation of a frame to another origin (including mailto: and other
  // schemes) by itself, quietly, before the navigation filter would be asked.
  SameOrigin,
};

// A notification a page made with the standard web API (`new Notification(title, {body})`).
struct PageNotification {
  // Unique in the process; the window withdraws the notification by it.
  std::string tag;
  std::string title;
  std::string body;
  // Tells the page that the user clicked the notification: its `click` event fires. Main thread.
  std::function<void()> clicked;
};

struct WindowConfig {
  std::string label;
  // A path of the built-in asset table ("index.html"), or an absolute external address.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool centered = false;
  bool visible = true;
  std::string user_agent;
  // Runs at the start of every top-level document, before the page's own scripts.
  std::string initialization_script;
  NavigationFilter navigation_filter;
  // Offered each shortcut before the page; true when the program took it.
  std::function<bool(const Shortcut&)> on_shortcut;
  DownloadHooks downloads;
  FindBarTexts find_bar;
  PageDialogTexts page_dialogs;
  // Languages for spell-checking text fields ("fr_FR", "en_US"); those without an installed
  // dictionary are left out. Empty: no spell-checking.
  std::vector<std::string> spelling_languages;
  // The web inspector, and "Inspect element" in the context menu.
  bool web_inspector = false;
  FramePolicy frames = FramePolicy::Any;
  // Shows the page's standard notifications, from the origins the engine lets notify
  // (WebEngineSettings::notifying_origins), and withdraws one when the page closes it. Without
  // `show_page_notification` the window shows none and refuses to ask for the permission.
  std::function<void(PageNotification)> show_page_notification;
  std::function<void(const std::string& tag)> withdraw_page_notification;
  // Without it no page of the window opens another window. A secondary window shares the web
  // context (and so the signed-in session) of the window that opened it, but not its page
  // bridge or scripts: it takes no page calls, reports no window events to the program and is
  // not in its window table. Its `url` is the address asked for; its title follows its page;
  // it opens centred over its opener, no larger than the work area of the opener's monitor.
  // It closes by itself (close button, Ctrl+W, the page's window.close()) and with its opener.
  NewWindowHandler new_window;
};

// A native window holding a web view. Methods must be called on the main thread; from other
// threads go through App::run_on_main.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  [[nodiscard]] virtual Result<void> show() = 0;
  [[nodiscard]] virtual Result<void> hide() = 0;
  // Iconifies the window into the task bar; a hidden window is shown iconified.
  [[nodiscard]] virtual Result<void> minimize() = 0;
  [[nodiscard]] virtual Result<void> unminimize() = 0;
  [[nodiscard]] virtual Result<void> set_focus() = 0;
  // Brings the window forward with the activation token (or X11 startup id) a desktop gave to
  // the launch that asked for it; an empty token is the same as set_focus.
  [[nodiscard]] virtual Result<void> present(const std::string& activation_token) = 0;
  [[nodiscard]] virtual Result<void> set_title(const std::string& title) = 0;
  [[nodiscard]] virtual Result<void> maximize() = 0;
  [[nodiscard]] virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  [[nodiscard]] virtual Result<void> set_decorations(bool decorated) = 0;
  [[nodiscard]] virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  [[nodiscard]] virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  [[nodiscard]] virtual Result<void> navigate(const std::string& url) = 0;
  // Asks the page whether it may be closed: its `beforeunload` handler may have the user
  // confirm. `on_agreed` runs once the page agrees; nothing runs when the user keeps the page.
  // A second call before the answer replaces the first one's continuation.
  virtual void close_page_then(std::function<void()> on_agreed) = 0;
  [[nodiscard]] virtual Result<void> reload(CacheMode cache) = 0;
  // Move through the page history; nothing happens at either end.
  [[nodiscard]] virtual Result<void> go_back() = 0;
  [[nodiscard]] virtual Result<void> go_forward() = 0;
  // Opens the find bar, or selects its text when it is open.
  [[nodiscard]] virtual Result<void> open_find_bar() = 0;
  // Opens the print dialog for the page.
  [[nodiscard]] virtual Result<void> print_page() = 0;
  // The page zoom: 1.0 is 100 %.
  [[nodiscard]] virtual Result<void> set_zoom(double level) = 0;

  [[nodiscard]] virtual Result<std::string> title() const = 0;
  [[nodiscard]] virtual Result<std::string> url() const = 0;
  [[nodiscard]] virtual Result<double> scale_factor() const = 0;
  [[nodiscard]] virtual Result<PhysicalSize> inner_size() const = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() const = 0;
  [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<bool> is_decorated() const = 0;
  [[nodiscard]] virtual Result<bool> is_resizable() const = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
  [[nodiscard]] virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  // Whether the window's place on the screen can be read and set. Not on Wayland, where the
  // compositor alone places windows: there outer_position answers (0, 0), set_outer_position
  // does nothing, and no Moved event is reported.
  virtual bool knows_position() const = 0;
  [[nodiscard]] virtual Result<double> zoom() const = 0;
};

}  // namespace toolkit
