#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app.h"
#include "toolkit/thread_check.h"

namespace zelvar {

// A page whose process ends this many times within the span below is not reloaded again.
inline constexpr std::size_t kCrashLimit = 3;
inline constexpr std::chrono::seconds kCrashSpan{60};

// When the page's process ended recently, oldest first.
struct CrashHistory {
  std::vector<std::chrono::steady_clock::time_point> ends;
};

enum class AfterCrash { Reload, ShowCrashView };

// Records one end at `now` and says what to do about it.
AfterCrash note_page_end(CrashHistory& history, std::chrono::steady_clock::time_point now);

// The views the start page can open on besides its first-start probe.
enum class StartPageView { Offline, Certificate, Crash };

// "index.html?view=...&return=..." for the window: the start page showing `view`, going back
// to `return_to` once the server answers (the dashboard when it is empty).
std::string start_page_address(StartPageView view, std::string_view return_to);

// `url` as the window would load it, when it is an http(s) address on the server's origin.
std::optional<std::string> address_on_server(std::string_view url, std::string_view server);

// True when `url` is the built-in start page, whatever view it shows.
bool shows_start_page(std::string_view url);

// The main window's recovery record; used on the main thread only, which `thread` names: the
// one that made it, or the one that runs the program's loop when a test builds the program on
// another thread and binds it there.
struct PageRecovery {
  toolkit::ThreadChecker thread;
  CrashHistory crashes;
  // Where the start page was last sent back to; kept for when it must be shown again.
  std::string return_to;
};

// The main window's page process ended, or one of its loads failed: reload, or show the start
// page's offline, certificate or crash view. Main thread.
void on_main_page_event(toolkit::App& app, const toolkit::WindowEvent& event);

// Asks the main window's page whether it may close (it may have the user confirm), then runs
// `quit`. Without a window, quits at once. Main thread.
void quit_when_page_agrees(toolkit::App& app, std::function<void()> quit);

}  // namespace zelvar
