/*
 * Turns a pattern into a list of tokens in one left-to-right pass over its code points. The loop
 * in tokenize reads the code point at index and picks a case; ':' and '(' hand over to scanners
 * that read ahead through next_index and add their token once they know where it ends. Adding a
 * token is what moves index forward, so each round must either add one or end in an error.
 * Positions count code points, while token values are stored as UTF-8.
 */
#include "url_pattern_tokenizer.h"

#include <locale.h>
#include <wctype.h>

#include "text.h"
#include "toolkit/utf8.h"

namespace toolkit::url::detail {

namespace {

// Unicode letters and digits as the C library's UTF-8 locale classifies them. This stands in
// for the ID_Start / ID_Continue properties, which it matches closely for letters; the few
// code points it misses are listed below.
bool is_unicode_alphanumeric(char32_t c, bool letters_only) {
  // Created once, on the first call, and kept for later ones. Passing it to the _l functions
  // leaves the program's global locale untouched.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8_locale == nullptr)
    return true;  // no classification available: accept
  auto wide = static_cast<wint_t>(c);
  return letters_only ? iswalpha_l(wide, utf8_locale) != 0 : iswalnum_l(wide, utf8_locale) != 0;
}

bool is_other_id_start(char32_t c) {
  return c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E || c == 0x309B || c == 0x309C;
}

// Nonspacing marks common in names (combining diacritics, variation selectors), which are
// identifier parts but not letters.
bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

std::unexpected<Error> syntax_error(const std::string& what, size_t index) {
  return std::unexpected(Error{concat({"invalid pattern: ", what, " at ", std::to_string(index)})});
}

struct Tokenizer {
  std::u32string_view input;
  TokenizePolicy policy;
  std::vector<Token> tokens;
  // Start of the token being read; it stays put while a scanner looks ahead, so errors report this
  // position.
  size_t index = 0;
  // Read cursor, one past the code point last read. It may run beyond the end of the token finally
  // added.
  size_t next_index = 0;
  char32_t code_point = 0;

  // Does no bounds check: callers make sure that next_index is below input.size().
  void get_next_code_point() { code_point = input[next_index++]; }
  void seek_and_get_next_code_point(size_t at) {
    next_index = at;
    get_next_code_point();
  }
  void add_token(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens.push_back(
        Token{type, index, utf8::from_code_points(input.substr(value_position, value_length))});
    // Must follow the push, which records the old index as the token's start.
    index = next_position;
  }
  void add_token(TokenType type, size_t next_position, size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token(TokenType type) { add_token(type, next_index, index); }
  std::expected<void, Error> error(size_t next_position, size_t value_position,
                                   const std::string& what) {
    if (policy == TokenizePolicy::strict)
      return syntax_error(what, index);
    // Under the lenient policy the caller sees success and scanning resumes at next_position. For
    // "(a" that gives an invalid_char token "(" and then an ordinary character "a".
    add_token(TokenType::invalid_char, next_position, value_position);
    return {};
  }

  std::expected<void, Error> name_token();
  std::expected<void, Error> regexp_token();
};

// For ":id/" name_start is 1, the loop stops at '/' with name_position 3, and the value is "id".
// The '/' has been read but not consumed, as tokenize seeks back to index.
std::expected<void, Error> Tokenizer::name_token() {
  size_t name_start = next_index;
  size_t name_position = name_start;
  while (name_position < input.size()) {
    seek_and_get_next_code_point(name_position);
    if (!is_valid_name_code_point(code_point, name_position == name_start))
      break;
    name_position = next_index;
  }
  if (name_position <= name_start)
    return error(name_start, index, "empty group name");
  add_token(TokenType::name, name_position, name_start);
  return {};
}

// A regexp group: balanced parentheses, ASCII only, where every nested group must be a
// non-capturing or lookaround group ("(?").
std::expected<void, Error> Tokenizer::regexp_token() {
  // Counts the '(' that tokenize has already read.
  size_t depth = 1;
  size_t regexp_start = next_index;
  size_t regexp_position = regexp_start;
  while (regexp_position < input.size()) {
    seek_and_get_next_code_point(regexp_position);
    if (code_point >= 0x80)
      return error(regexp_start, index, "non-ASCII regular expression");
    if (regexp_position == regexp_start && code_point == '?') {
      return error(regexp_start, index, "regular expression starting with '?'");
    }
    if (code_point == '\\') {
      if (regexp_position == input.size() - 1) {
        return error(regexp_start, index, "regular expression ending in '\\'");
      }
      // The escaped code point is skipped together with its backslash, so "\)" and "\(" leave
      // depth unchanged.
      get_next_code_point();
      if (code_point >= 0x80)
        return error(regexp_start, index, "non-ASCII regular expression");
      regexp_position = next_index;
      continue;
    }
    if (code_point == ')') {
      if (--depth == 0) {
        regexp_position = next_index;
        break;
      }
    } else if (code_point == '(') {
      ++depth;
      if (regexp_position == input.size() - 1) {
        return error(regexp_start, index, "unbalanced regular expression");
      }
      size_t temporary_position = next_index;
      get_next_code_point();
      if (code_point != '?')
        return error(regexp_start, index, "capturing group in regexp");
      // Undoes the peek, so the '?' goes through the loop like other code points.
      next_index = temporary_position;
    }
    regexp_position = next_index;
  }
  if (depth != 0)
    return error(regexp_start, index, "unbalanced regular expression");
  // Leaves out the closing parenthesis: for "(a(?:b))" the start is 1 and the position 8, giving
  // length 6, "a(?:b)".
  size_t regexp_length = regexp_position - regexp_start - 1;
  if (regexp_length == 0)
    return error(regexp_start, index, "empty regular expression");
  add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
  return {};
}

}  // namespace

bool is_valid_name_code_point(char32_t c, bool first) {
  if (c < 0x80) {
    if (is_ascii_alpha(int(c)) || c == '$' || c == '_')
      return true;
    // ASCII is settled here without consulting the locale. A digit may continue a name but not
    // start one.
    return !first && is_ascii_digit(int(c));
  }
  if (is_other_id_start(c))
    return true;
  if (first)
    return is_unicode_alphanumeric(c, true);
  return c == 0x200C || c == 0x200D || c == 0x00B7 || is_combining_mark(c) ||
         is_unicode_alphanumeric(c, false);
}

std::expected<std::vector<Token>, Error> tokenize(std::u32string_view input,
                                                  TokenizePolicy policy) {
  Tokenizer t{.input = input, .policy = policy, .tokens = {}};
  while (t.index < input.size()) {
    t.seek_and_get_next_code_point(t.index);
    // Starts out as success, so cases that only add a token need not set it.
    std::expected<void, Error> step;
    switch (t.code_point) {
      case '*':
        t.add_token(TokenType::asterisk);
        break;
      case '+':
      case '?':
        t.add_token(TokenType::other_modifier);
        break;
      case '\\':
        if (t.index == input.size() - 1) {
          step = t.error(t.next_index, t.index, "pattern ending in '\\'");
        } else {
          size_t escaped_index = t.next_index;
          t.get_next_code_point();
          t.add_token(TokenType::escaped_char, t.next_index, escaped_index);
        }
        break;
      case '{':
        t.add_token(TokenType::open);
        break;
      case '}':
        t.add_token(TokenType::close);
        break;
      case ':':
        step = t.name_token();
        break;
      case '(':
        step = t.regexp_token();
        break;
      default:
        t.add_token(TokenType::character);
        break;
    }
    TOOLKIT_TRY(step);
  }
  // Closes the list with an empty value at input.size(); an empty pattern yields just this token.
  t.add_token(TokenType::end, t.index, t.index);
  // A member is not moved from implicitly on return, so without std::move the vector would be
  // copied.
  return std::move(t.tokens);
}

}  // namespace toolkit::url::detail
