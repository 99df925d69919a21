#pragma once

// The basic URL parser's state machine: the parser's working state and one function per state.
// Each state function looks at the current byte, updates the URL or the buffer, and may move
// the pointer; the driver in parser.cpp then advances the pointer and runs the next state.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parser.h"

namespace toolkit::url::detail {

constexpr int kEof = -1;

enum class Flow { keep_going, done };
using Step = std::expected<Flow, ParseError>;

struct Context {
  std::string_view input;
  const Url* base = nullptr;
  Url& url;
  std::optional<State> state_override = std::nullopt;
  State state = State::scheme_start;
  std::string buffer = {};
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t pointer = 0;

  int c() const {
    return pointer >= 0 && pointer < std::ptrdiff_t(input.size())
               ? static_cast<unsigned char>(input[pointer])
               : kEof;
  }
  bool remaining_starts_with(std::string_view prefix) const {
    return c() != kEof && input.substr(pointer + 1).starts_with(prefix);
  }
  std::string_view rest_from_pointer() const { return input.substr(pointer); }
  bool url_is_special = false;  // kept in step with url.scheme by set_scheme()

  void set_scheme(std::string_view scheme) {
    url.scheme = scheme;
    url_is_special = is_special_scheme(scheme);
  }
  bool special() const { return url_is_special; }
  bool overridden() const { return state_override.has_value(); }
  // c is the end of an authority, host or port: EOF, '/', '?', '#', or '\' in special URLs.
  bool at_authority_end() const {
    int ch = c();
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  bool at_slash() const { return c() == '/' || (special() && c() == '\\'); }
};

inline Step keep_going() {
  return Flow::keep_going;
}
inline Step done() {
  return Flow::done;
}
inline Step failure(ParseError error) {
  return std::unexpected(error);
}

// Removes the last path segment, except a lone Windows drive letter of a file URL.
void shorten_path(Url& url);

// Scheme, authority, host and port (parser_authority.cpp).
Step scheme_start_state(Context& ctx);
Step scheme_state(Context& ctx);
Step no_scheme_state(Context& ctx);
Step special_relative_or_authority_state(Context& ctx);
Step path_or_authority_state(Context& ctx);
Step relative_state(Context& ctx);
Step relative_slash_state(Context& ctx);
Step special_authority_slashes_state(Context& ctx);
Step special_authority_ignore_slashes_state(Context& ctx);
Step authority_state(Context& ctx);
Step host_state(Context& ctx);
Step port_state(Context& ctx);

// File URLs, path, query and fragment (parser_path.cpp).
Step file_state(Context& ctx);
Step file_slash_state(Context& ctx);
Step file_host_state(Context& ctx);
Step path_start_state(Context& ctx);
Step path_state(Context& ctx);
Step opaque_path_state(Context& ctx);
Step query_state(Context& ctx);
Step fragment_state(Context& ctx);

}  // namespace toolkit::url::detail
