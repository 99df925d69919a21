#pragma once

// What a window offers besides showing a page: shortcuts the program may take before the page,
// downloads, the find bar, zoom, spelling and the context menu. The toolkit gives the
// mechanism; the program says what each shortcut does, where downloads go and in which words.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace toolkit {

// A key, a mouse button or a Ctrl+wheel step, offered to the program before the page sees it.
struct Shortcut {
  // The key's name in lower case as the desktop names it ("f5", "r", "left", "plus", "minus",
  // "equal", "0", "kp_add", ...), or one of "mouse-back", "mouse-forward", "wheel-up",
  // "wheel-down".
  std::string name;
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// How a reload treats the cache.
enum class CacheMode { Use, Bypass };

// A download the view is about to write, once the response is known.
struct DownloadRequest {
  std::string url;             // where the bytes come from, after redirects
  std::string requested_url;   // the address first asked for
  std::string page_url;        // the page shown in the window when it started
  std::string suggested_name;  // from the response or the page; may be empty or unsafe
};

enum class DownloadFailure { None, Network, Destination, Cancelled, Other };

struct DownloadOutcome {
  std::string url;
  std::string path;  // where the bytes were written (the program's own temporary name)
  DownloadFailure failure = DownloadFailure::None;
  std::string reason;  // the engine's text when it failed
};

struct DownloadHooks {
  // Answers the full path to write the bytes to, or nothing to refuse the download (then it
  // is never started). The file may already exist: the program may reserve it; it is replaced.
  std::function<std::optional<std::string>(const DownloadRequest&)> destination;
  // Called once per accepted download, when it has ended either way.
  std::function<void(const DownloadOutcome&)> finished;
};

// The page's own dialogs: alert, confirm, prompt, and the question before the page is left.
struct PageDialogTexts {
  std::string title = "Page";
  std::string ok = "OK";
  std::string cancel = "Cancel";
  std::string leave_question = "Are you sure you want to leave this page?";
  std::string stay = "Stay on Page";
  std::string leave = "Leave Page";
};

// The find bar's words. `count` has two "{}": the current match and the number of matches.
struct FindBarTexts {
  std::string placeholder = "Find in page";
  // The search field's name for assistive technologies; the buttons take their tooltips.
  std::string search = "Find";
  std::string previous = "Previous";
  std::string next = "Next";
  std::string close = "Close";
  std::string count = "{} of {}";
  std::string no_match = "No match";
};

}  // namespace toolkit
