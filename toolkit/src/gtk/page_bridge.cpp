/*
 * Builds the scripts that carry page calls out of a web view, then reads, checks and answers those
 * calls on the C++ side. The core, isolated and open scripts of one window must be built with the
 * same key, because they find each other only through names made from it. Posted text passes
 * through parse_bridge_call, check_call_origin compares its page address with the committed
 * origin, and encode_bridge_answer writes the text that the isolated script parses. Nothing is
 * kept between calls here.
 */
#include "page_bridge.h"

#include <array>
#include <random>

#include "toolkit/text.h"
#include "toolkit/url.h"

namespace toolkit {

namespace {

// Runs in the page's own world before any of its scripts, so the built-ins it keeps are the
// real ones even if the page replaces them later. Calls made before the isolated script has
// said it is ready wait in `waiting`: the two document-start scripts live in different worlds
// and WebKit does not promise which of them runs first.
constexpr std::string_view kCoreScript = R"JS(
(function () {
  "use strict";
  var key = "@KEY@";
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var PromiseType = Promise;
  // Calls waiting for their answer, under "c" + id: JavaScriptCore keeps integer keys of an
  // object in an indexed store that grows with the largest one and keeps the holes that
  // deletes leave, so numbered keys made the page's memory grow with every call it made.
  var pending = Object.create(null);
  var waiting = [];
  var ready = false;
  var next = 0;
  var send = function (text) {
    dispatch.call(doc, new Custom(key + ":call", { detail: text }));
  };
  listen.call(doc, key + ":ready", function () {
    if (ready) return;
    ready = true;
    var calls = waiting;
    waiting = null;
    for (var i = 0; i < calls.length; i++) send(calls[i]);
  });
  listen.call(doc, key + ":reply", function (event) {
    var answer;
    try {
      answer = parse(event.detail);
    } catch (e) {
      return;
    }
    var slot = answer !== null && typeof answer === "object" ? "c" + answer.id : "";
    var call = pending[slot];
    if (!call) return;
    delete pending[slot];
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(answer.value);
  });
  var invoke = function (command, args) {
    return new PromiseType(function (resolve, reject) {
      var id = ++next;
      var text;
      try {
        text = stringify({ id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending["c" + id] = { resolve: resolve, reject: reject };
      if (ready) send(text);
      else waiting[waiting.length] = text;
    });
  };
  var api = window.@PAGE_GLOBAL@;
  if (api === null || typeof api !== "object") {
    api = {};
    window.@PAGE_GLOBAL@ = api;
  }
  var core = Object.freeze({ invoke: invoke });
  api.core = core;
  // A window without page commands takes the function away again, so that scripts see none.
  listen.call(doc, key + ":closed", function () {
    if (api.core === core) delete api.core;
  });
  dispatch.call(doc, new Custom(key + ":hello"));
})();
)JS";

// Runs in the bridge's isolated world of the top frame. Its `location` and `document` are the
// top document's own, whatever the page has redefined in its world.
constexpr std::string_view kIsolatedScript = R"JS(
(function () {
  "use strict";
  var key = "@KEY@";
  var handler = window.webkit.messageHandlers["@HANDLER@"];
  var answer = function (id, ok, value) {
    document.dispatchEvent(new CustomEvent(key + ":reply", {
      detail: JSON.stringify({ id: id, ok: ok, value: value })
    }));
  };
  // Calls wait here until the window has said, from outside the page, what this document may
  // do: "bridge" forwards them, "none" refuses them here without the program hearing of them.
  // Pages that a window opens share its scripts, so this is how their calls are told apart.
  var mode = window[key + ":mode"];
  var held = [];
  var forward = function (call) {
    var id = call.id;
    if (mode !== "bridge") {
      answer(id, false, "no page commands in this window");
      return;
    }
    var message = JSON.stringify({ page: location.href, command: call.command, args: call.args });
    handler.postMessage(message).then(function (text) {
      var reply;
      try {
        reply = JSON.parse(text);
      } catch (e) {
        reply = { ok: false, value: "the bridge gave an unreadable answer" };
      }
      answer(id, reply !== null && reply.ok === true, reply === null ? null : reply.value);
    }, function (error) {
      answer(id, false, String(error && error.message !== undefined ? error.message : error));
    });
  };
  var closed = function () {
    document.dispatchEvent(new CustomEvent(key + ":closed"));
  };
  window[key + ":open"] = function (given) {
    if (mode) return;
    mode = given;
    var calls = held;
    held = [];
    calls.forEach(forward);
    if (mode !== "bridge") closed();
  };
  if (mode && mode !== "bridge") closed();
  document.addEventListener(key + ":call", function (event) {
    var call;
    try {
      call = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (call === null || typeof call !== "object" || typeof call.id !== "number") return;
    if (mode) forward(call);
    else held.push(call);
  });
  document.addEventListener(key + ":hello", function () {
    document.dispatchEvent(new CustomEvent(key + ":ready"));
  });
  document.dispatchEvent(new CustomEvent(key + ":ready"));
})();
)JS";

// Has to run after the core script, and after the facility scripts: without the page global it
// does nothing, and a namespace that already holds an object is left as it is.
constexpr std::string_view kNamespacesScript = R"JS(
(function () {
  var api = window.@PAGE_GLOBAL@;
  if (api === null || typeof api !== "object") return;
  ["autostart", "notification", "opener", "updater", "windowState"].forEach(function (name) {
    if (api[name] === null || typeof api[name] !== "object") api[name] = {};
  });
})();
)JS";

// Arguments nest no deeper than this; deeper text is refused before it is parsed, because
// the JSON library recurses when it writes or compares such values.
constexpr int kMaxNesting = 128;

// Counts open brackets in one pass without recursion or allocation. Brackets inside strings don't
// count, and a backslash skips the character after it, so an escaped quote doesn't end the string.
// For example {"a":["]"]} reaches depth 2: the quoted bracket is passed over.
bool nests_deeper_than(std::string_view json, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The message object itself takes the first level. With a limit of 128, the 128th open
      // bracket still passes and the 129th is refused.
      if (++depth > limit)
        return true;
    } else if (c == ']' || c == '}') {
      // Bracket kinds are not matched and the depth may drop below zero. Such text is not valid
      // JSON, so the parser that runs next discards it.
      --depth;
    }
  }
  return false;
}

}  // namespace

// Both values are pasted in as they are, without escaping: the key must be fit for a JavaScript
// string literal, and the page global must be a plain identifier, since it follows "window." in
// the script.
std::string core_bridge_script(std::string_view key, std::string_view page_global) {
  std::string script(kCoreScript);
  replace_all(script, "@KEY@", key);
  replace_all(script, "@PAGE_GLOBAL@", page_global);
  return script;
}

// The handler name lands inside a quoted string and must match the name the message handler is
// registered under in the isolated world; otherwise the lookup gives undefined and no call can be
// posted.
std::string isolated_bridge_script(std::string_view key, std::string_view handler) {
  std::string script(kIsolatedScript);
  replace_all(script, "@KEY@", key);
  replace_all(script, "@HANDLER@", handler);
  return script;
}

std::string open_bridge_script(std::string_view key, bool answers_calls) {
  // Works whichever script runs first. If the isolated script is already there, its open function
  // takes the mode and releases the held calls; if not, the mode is left on the isolated world's
  // window, where that script reads it as it starts. Once a mode is set, later calls to the open
  // function change nothing.
  std::string script = R"JS((function () {
  var open = window["@KEY@:open"];
  if (typeof open === "function") open("@MODE@");
  else window["@KEY@:mode"] = "@MODE@";
})();)JS";
  replace_all(script, "@KEY@", key);
  replace_all(script, "@MODE@", answers_calls ? "bridge" : "none");
  return script;
}

std::string facility_namespaces_script(std::string_view page_global) {
  std::string script(kNamespacesScript);
  replace_all(script, "@PAGE_GLOBAL@", page_global);
  return script;
}

// Eight words give four hex digits each, so the key is "bridge-" plus 32 digits, 128 bits in all.
// Letters, digits and a hyphen need no escaping where the scripts paste the key into string
// literals.
std::string random_bridge_key() {
  std::random_device device;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string key = "bridge-";
  for (int i = 0; i < 8; ++i) {
    auto word = device();
    for (int nibble = 0; nibble < 4; ++nibble) {
      // Takes the low 16 bits of the word, lowest nibble first: a word ending in 0x1a2b adds
      // "b2a1".
      key += kDigits[(word >> (nibble * 4)) & 0xF];
    }
  }
  return key;
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  // The depth check must stay ahead of the parse, so that a deeply nested value is never built.
  if (nests_deeper_than(text, kMaxNesting))
    return fail("invalid page call: arguments nest too deeply");
  // With exceptions off, malformed text comes back as a discarded value, which the next test turns
  // into an error.
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object())
    return fail("invalid page call: not a JSON object");
  auto page = message.find("page");
  auto command = message.find("command");
  if (page == message.end() || !page->is_string())
    return fail("invalid page call: no page address");
  if (command == message.end() || !command->is_string() || command->get<std::string>().empty())
    return fail("invalid page call: no command name");
  BridgeCall call{.command = command->get<std::string>(), .page_url = page->get<std::string>()};
  // A message without "args" keeps the empty object that BridgeCall starts with. A present one is
  // taken whatever its JSON type, null included, so a command has to check the shape itself.
  if (auto args = message.find("args"); args != message.end())
    call.args = std::move(*args);
  return call;
}

// An empty result means the address has no origin that calls may come from; callers must not treat
// two empty results as a match.
std::string page_origin(std::string_view url, std::string_view local_scheme) {
  auto parsed = url::parse(url);
  if (!parsed)
    return {};
  if (parsed->scheme == "http" || parsed->scheme == "https")
    return parsed->origin();
  if (parsed->scheme == local_scheme && parsed->host && !parsed->host->empty()) {
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port)
      origin += ":" + std::to_string(*parsed->port);
    return origin;
  }
  return {};
}

Result<void> check_call_origin(const BridgeCall& call, std::string_view committed_origin,
                               std::string_view local_scheme) {
  auto origin = page_origin(call.page_url, local_scheme);
  // The test for empty matters by itself: for a page such as about:blank both sides can be empty,
  // and the comparison alone would let the call pass. Since only origins are compared, a move to
  // another path on the same origin doesn't refuse a call.
  if (origin.empty() || origin != committed_origin)
    return fail("the calling page is no longer shown in this window");
  return {};
}

std::string encode_bridge_answer(bool ok, const nlohmann::json& value) {
  // The braces make an object, not an array, because each inner list is a pair that starts with a
  // string.
  nlohmann::json answer = {{"ok", ok}, {"value", value}};
  // Writes one line and leaves non-ASCII text as UTF-8. The library's default error handler would
  // throw on invalid UTF-8, and the page's promise would then miss its answer.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace toolkit
