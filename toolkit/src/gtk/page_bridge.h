#pragma once

// The page side of the bridge and the checks on what it sends, kept free of GTK and WebKit so
// that tests can run them without a display.
//
// How a call travels:
// 1. The page calls `window.<page_global>.core.invoke(command, args)` (page world, top frame).
// 2. That function dispatches a "<key>:call" event on the top document, its detail the call as
//    JSON text. `key` is random per window, so the event names are not guessable from outside
//    the bridge's own scripts.
// 3. The bridge's script in an isolated script world (top frame only; it shares the DOM with
//    the page, not its JavaScript) hears the event, stamps the call with the top document's
//    own `location.href`, and posts it to the message handler registered for that world only.
//    It forwards nothing until the window has opened the bridge for that document (see
//    open_bridge_script): the windows a page opens share its scripts and handler in WebKit,
//    and are opened with calls refused.
// 4. The window checks the stamp against the origin of the last committed load and hands the
//    call to the shell; the answer comes back through the handler's reply, which the isolated
//    script turns into a "<key>:reply" event that settles the page's promise.
// Frames get none of this: a cross-origin frame can reach neither the top document nor the
// handler, and a same-origin frame calling through `parent` is judged by the top page.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toolkit/error.h"

namespace toolkit {

// The script world and handler names that WebKit knows the bridge by.
inline constexpr const char* kBridgeWorld = "toolkit-bridge";
inline constexpr const char* kBridgeHandler = "toolkitBridge";

// The page-world script that creates `window.<page_global>` and its `core.invoke`.
std::string core_bridge_script(std::string_view key, std::string_view page_global);
// The isolated-world script that forwards calls to `handler` and answers the page.
std::string isolated_bridge_script(std::string_view key, std::string_view handler);
// Run in the isolated world of each document a window commits: tells the isolated script
// whether that document's calls go to the program or are refused. Until then they wait.
std::string open_bridge_script(std::string_view key, bool answers_calls);
// Adds the facilities' namespaces that no facility script created, as empty objects.
std::string facility_namespaces_script(std::string_view page_global);
// A new random key for one window's bridge events.
std::string random_bridge_key();

// One call as the isolated script posts it.
struct BridgeCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string page_url;  // the top document's address when the call was made
};

// Reads a posted call; anything but the expected shape is an error, never a crash.
[[nodiscard]] Result<BridgeCall> parse_bridge_call(std::string_view text);

// The origin that calls are checked against: "scheme://host[:port]" for http(s) and the
// program's local scheme, nothing for addresses without such an origin (about:, data:, ...).
std::string page_origin(std::string_view url, std::string_view local_scheme);

// Refuses a call whose page is not the one the window shows any more.
[[nodiscard]] Result<void> check_call_origin(const BridgeCall& call,
                                             std::string_view committed_origin,
                                             std::string_view local_scheme);

// The answer handed back to the isolated script: {"ok": bool, "value": ...}. Text that is not
// valid UTF-8 is replaced rather than refused, so an answer always goes back.
std::string encode_bridge_answer(bool ok, const nlohmann::json& value);

}  // namespace toolkit
