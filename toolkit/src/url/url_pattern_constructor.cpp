// The constructor string parser: splits "https://example.com:8080/:id?q=*#top" into the
// components of a UrlPatternInit without canonicalising them. It works on lenient tokens so
// that pattern syntax (":id", "(\\d+)", "{...}") is never mistaken for a URL delimiter.

#include "text.h"
#include "toolkit/utf8.h"
#include "url_pattern_internal.h"
#include "url_pattern_tokenizer.h"

namespace toolkit::url::detail {

namespace {

enum class ParserState {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

struct ConstructorStringParser {
  std::u32string_view input;
  std::vector<Token> tokens;
  UrlPatternInit result = {};
  size_t component_start = 0;
  size_t token_index = 0;
  size_t token_increment = 1;
  size_t group_depth = 0;
  int hostname_ipv6_bracket_depth = 0;
  bool protocol_matches_special_scheme = false;
  ParserState state = ParserState::init;

  const Token& safe_token(size_t index) const {
    return index < tokens.size() ? tokens[index] : tokens.back();
  }
  const Token& current() const { return tokens[token_index]; }

  // A token with `value` that is plain text, not pattern syntax.
  bool is_non_special_pattern_char(size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value)
      return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index + 1, "/") &&
           is_non_special_pattern_char(token_index + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index, "/"); }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index, "#"); }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index, "]"); }
  bool is_group_open() const { return current().type == TokenType::open; }
  bool is_group_close() const { return current().type == TokenType::close; }
  // '?' is also a modifier; after a group it is one, anywhere else it starts the search.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index, "?"))
      return true;
    if (current().value != "?")
      return false;
    if (token_index == 0)
      return true;
    TokenType previous = safe_token(token_index - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp &&
           previous != TokenType::close && previous != TokenType::asterisk;
  }

  std::string make_component_string() const {
    size_t start = safe_token(component_start).index;
    size_t end = current().index;
    return utf8::from_code_points(input.substr(start, end - start));
  }

  std::optional<std::string>* field(ParserState s) {
    switch (s) {
      case ParserState::protocol:
        return &result.protocol;
      case ParserState::username:
        return &result.username;
      case ParserState::password:
        return &result.password;
      case ParserState::hostname:
        return &result.hostname;
      case ParserState::port:
        return &result.port;
      case ParserState::pathname:
        return &result.pathname;
      case ParserState::search:
        return &result.search;
      case ParserState::hash:
        return &result.hash;
      default:
        return nullptr;
    }
  }

  void change_state(ParserState new_state, size_t skip);
  // Moves on when the path, the search or the hash begins here; false when none does.
  bool leave_for_pathname_search_or_hash();
  void rewind() {
    token_index = component_start;
    token_increment = 0;
  }
  void rewind_and_set_state(ParserState new_state) {
    rewind();
    state = new_state;
  }
  std::expected<void, Error> compute_protocol_matches_special_scheme();
  std::expected<void, Error> run_state();
};

bool is_one_of(ParserState s, std::initializer_list<ParserState> states) {
  for (ParserState candidate : states) {
    if (s == candidate)
      return true;
  }
  return false;
}

// Stores the component just finished and fills in components that the new state skips over:
// "https://host?q" has an empty port and the path "/".
void ConstructorStringParser::change_state(ParserState new_state, size_t skip) {
  using S = ParserState;
  if (auto* finished = field(state))
    *finished = make_component_string();
  if (state != S::init && new_state != S::done) {
    if (is_one_of(state, {S::protocol, S::authority, S::username, S::password}) &&
        is_one_of(new_state, {S::port, S::pathname, S::search, S::hash}) && !result.hostname) {
      result.hostname = "";
    }
    if (is_one_of(state,
                  {S::protocol, S::authority, S::username, S::password, S::hostname, S::port}) &&
        is_one_of(new_state, {S::search, S::hash}) && !result.pathname) {
      result.pathname = protocol_matches_special_scheme ? "/" : "";
    }
    if (is_one_of(state, {S::protocol, S::authority, S::username, S::password, S::hostname, S::port,
                          S::pathname}) &&
        new_state == S::hash && !result.search) {
      result.search = "";
    }
  }
  state = new_state;
  token_index += skip;
  component_start = token_index;
  token_increment = 0;
}

bool ConstructorStringParser::leave_for_pathname_search_or_hash() {
  if (is_pathname_start()) {
    change_state(ParserState::pathname, 0);
  } else if (is_search_prefix()) {
    change_state(ParserState::search, 1);
  } else if (is_hash_prefix()) {
    change_state(ParserState::hash, 1);
  } else {
    return false;
  }
  return true;
}

std::expected<void, Error> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  auto protocol = compile_component(make_component_string(), canonicalize_protocol, {});
  TOOLKIT_TRY(protocol);
  protocol_matches_special_scheme = protocol_component_matches_special_scheme(*protocol);
  return {};
}

std::expected<void, Error> ConstructorStringParser::run_state() {
  using S = ParserState;
  switch (state) {
    case S::init:
      if (is_protocol_suffix())
        rewind_and_set_state(S::protocol);
      break;
    case S::protocol:
      if (is_protocol_suffix()) {
        if (auto computed = compute_protocol_matches_special_scheme(); !computed)
          return computed;
        if (next_is_authority_slashes()) {
          change_state(S::authority, 3);
        } else {
          // Special schemes have an authority even without the slashes; others go on with
          // an opaque path.
          change_state(protocol_matches_special_scheme ? S::authority : S::pathname, 1);
        }
      }
      break;
    case S::authority:
      if (is_identity_terminator()) {
        rewind_and_set_state(S::username);
      } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
        rewind_and_set_state(S::hostname);
      }
      break;
    case S::username:
      if (is_password_prefix()) {
        change_state(S::password, 1);
      } else if (is_identity_terminator()) {
        change_state(S::hostname, 1);
      }
      break;
    case S::password:
      if (is_identity_terminator())
        change_state(S::hostname, 1);
      break;
    case S::hostname:
      if (is_ipv6_open()) {
        ++hostname_ipv6_bracket_depth;
      } else if (is_ipv6_close()) {
        --hostname_ipv6_bracket_depth;
      } else if (is_port_prefix() && hostname_ipv6_bracket_depth == 0) {
        change_state(S::port, 1);
      } else {
        leave_for_pathname_search_or_hash();
      }
      break;
    case S::port:
      leave_for_pathname_search_or_hash();
      break;
    case S::pathname:
      if (is_search_prefix()) {
        change_state(S::search, 1);
      } else if (is_hash_prefix()) {
        change_state(S::hash, 1);
      }
      break;
    case S::search:
      if (is_hash_prefix())
        change_state(S::hash, 1);
      break;
    case S::hash:
    case S::done:
      break;
  }
  return {};
}

}  // namespace

std::expected<UrlPatternInit, Error> parse_constructor_string(std::string_view input) {
  std::u32string code_points = utf8::to_code_points(input);
  auto tokens = tokenize(code_points, TokenizePolicy::lenient);
  TOOLKIT_TRY(tokens);
  ConstructorStringParser parser{.input = code_points, .tokens = std::move(*tokens)};
  using S = ParserState;
  while (parser.token_index < parser.tokens.size()) {
    parser.token_increment = 1;
    if (parser.current().type == TokenType::end) {
      if (parser.state == S::init) {
        // No protocol: a relative pattern, starting at the path, search or hash.
        parser.rewind();
        if (parser.is_hash_prefix()) {
          parser.change_state(S::hash, 1);
        } else if (parser.is_search_prefix()) {
          parser.change_state(S::search, 1);
        } else {
          parser.change_state(S::pathname, 0);
        }
        parser.token_index += parser.token_increment;
        continue;
      }
      if (parser.state == S::authority) {
        // No '@' after all: what was read is the host.
        parser.rewind_and_set_state(S::hostname);
        parser.token_index += parser.token_increment;
        continue;
      }
      parser.change_state(S::done, 0);
      break;
    }
    // Component delimiters inside "{...}" do not count.
    if (parser.is_group_open()) {
      ++parser.group_depth;
      parser.token_index += parser.token_increment;
      continue;
    }
    if (parser.group_depth > 0) {
      if (parser.is_group_close()) {
        --parser.group_depth;
      } else {
        parser.token_index += parser.token_increment;
        continue;
      }
    }
    TOOLKIT_TRY(parser.run_state());
    parser.token_index += parser.token_increment;
  }
  // A host without a port means the default port, not any port.
  if (parser.result.hostname && !parser.result.port)
    parser.result.port = "";
  return std::move(parser.result);
}

}  // namespace toolkit::url::detail
