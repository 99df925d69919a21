// The basic URL parser: a state machine over the bytes of well-formed UTF-8 input. Working on
// bytes rather than code points is equivalent here: every code point the machine treats
// specially is ASCII, and every non-ASCII code point is either percent-encoded byte by byte or
// collected for the host parser.

#include "parser.h"

#include "parser_states.h"
#include "toolkit/error.h"

namespace toolkit::url::detail {

namespace {

Step run_state(Context& ctx) {
  switch (ctx.state) {
    case State::scheme_start:
      return scheme_start_state(ctx);
    case State::scheme:
      return scheme_state(ctx);
    case State::no_scheme:
      return no_scheme_state(ctx);
    case State::special_relative_or_authority:
      return special_relative_or_authority_state(ctx);
    case State::path_or_authority:
      return path_or_authority_state(ctx);
    case State::relative:
      return relative_state(ctx);
    case State::relative_slash:
      return relative_slash_state(ctx);
    case State::special_authority_slashes:
      return special_authority_slashes_state(ctx);
    case State::special_authority_ignore_slashes:
      return special_authority_ignore_slashes_state(ctx);
    case State::authority:
      return authority_state(ctx);
    case State::host:
    case State::hostname:
      return host_state(ctx);
    case State::port:
      return port_state(ctx);
    case State::file:
      return file_state(ctx);
    case State::file_slash:
      return file_slash_state(ctx);
    case State::file_host:
      return file_host_state(ctx);
    case State::path_start:
      return path_start_state(ctx);
    case State::path:
      return path_state(ctx);
    case State::opaque_path:
      return opaque_path_state(ctx);
    case State::query:
      return query_state(ctx);
    case State::fragment:
      return fragment_state(ctx);
  }
  return keep_going();
}

std::expected<void, ParseError> run(Context& ctx) {
  const auto end = std::ptrdiff_t(ctx.input.size());
  for (ctx.pointer = 0;; ++ctx.pointer) {
    Step step = run_state(ctx);
    TOOLKIT_TRY(step);
    if (*step == Flow::done)
      return {};
    if (ctx.pointer >= end)
      return {};
  }
}

bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Removes tabs and newlines anywhere; `storage` holds the copy when one is needed.
std::string_view without_tabs_and_newlines(std::string_view input, std::string& storage) {
  bool found = false;
  for (char c : input)
    found = found || is_tab_or_newline(c);
  if (!found)
    return input;
  storage.clear();
  for (char c : input) {
    if (!is_tab_or_newline(c))
      storage += c;
  }
  return storage;
}

}  // namespace

std::expected<Url, ParseError> parse_new(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_control_or_space(input.front()))
    input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back()))
    input.remove_suffix(1);
  std::string storage;
  Url url;
  Context ctx{.input = without_tabs_and_newlines(input, storage), .base = base, .url = url};
  auto result = run(ctx);
  TOOLKIT_TRY(result);
  return url;
}

std::expected<void, ParseError> parse_with_state_override(std::string_view input, Url& url,
                                                          State state) {
  std::string storage;
  Context ctx{.input = without_tabs_and_newlines(input, storage),
              .base = nullptr,
              .url = url,
              .state_override = state,
              .state = state};
  ctx.url_is_special = is_special_scheme(url.scheme);
  return run(ctx);
}

}  // namespace toolkit::url::detail