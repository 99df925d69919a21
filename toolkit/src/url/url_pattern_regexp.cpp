#include "url_pattern_regexp.h"

#include <cstdio>
#include <optional>

#include "text.h"

namespace toolkit::url::detail {

namespace {

// Characters that may follow a backslash anywhere, and those that may follow it in a class only.
constexpr std::string_view kSyntaxCharacters = "^$\\.*+?()[]{}|/";
constexpr std::string_view kClassPunctuators = "-&!#%,:;<=>@`~";
// Inside a class the "v" flag wants these escaped, and reserves them doubled ("&&", "--",
// "!!", ...) for set operations.
constexpr std::string_view kClassSyntaxCharacters = "(){}/|";
constexpr std::string_view kClassDoublePunctuators = "&!#$%*+,.:;<=>?@^`~-";

std::unexpected<Error> unsupported(std::string what) {
  return std::unexpected(Error{std::move(what)});
}

bool all_of(std::string_view s, bool (*predicate)(int)) {
  for (char c : s) {
    if (!predicate(c))
      return false;
  }
  return true;
}

bool is_digit(int c) {
  return is_ascii_digit(c);
}
bool is_hex_digit(int c) {
  return is_ascii_hex_digit(c);
}
bool is_property_character(int c) {
  return is_ascii_alphanumeric(c) || c == '_' || c == '=';
}

std::optional<char32_t> parse_hex(std::string_view digits) {
  if (digits.empty() || digits.size() > 6 || !all_of(digits, is_hex_digit))
    return std::nullopt;
  char32_t value = 0;
  for (char c : digits)
    value = value * 16 + char32_t(hex_value(c));
  return value;
}

bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

struct RegexpTranslator {
  std::string_view in;
  size_t pos = 0;
  std::string out;

  char peek(size_t ahead = 0) const { return pos + ahead < in.size() ? in[pos + ahead] : '\0'; }
  std::string_view rest() const { return in.substr(pos); }

  void append_code_point(char32_t code_point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", unsigned(code_point));
    out += buffer;
  }

  std::expected<void, Error> group_start();
  std::expected<void, Error> braced_quantifier();
  std::expected<void, Error> character_class();
  std::expected<void, Error> escape(bool in_class);
  std::expected<void, Error> unicode_escape();
  std::expected<void, Error> property_escape(char p);
};

// At '(': a capturing group (only the generated expression has them: the pattern tokenizer
// refuses them in the pattern's own expressions), "(?:", or modifiers such as "(?i:", which RE2
// reads the same way.
std::expected<void, Error> RegexpTranslator::group_start() {
  if (peek(1) != '?') {
    out += '(';
    ++pos;
    return {};
  }
  std::string_view after = in.substr(pos + 2);
  if (after.starts_with('=') || after.starts_with('!') || after.starts_with("<=") ||
      after.starts_with("<!")) {
    return unsupported("lookahead and lookbehind are not supported");
  }
  if (after.starts_with('<'))
    return unsupported("named groups are not supported");
  size_t flags_end = after.find_first_not_of("ims-");
  if (flags_end == std::string_view::npos || after[flags_end] != ':')
    return unsupported("invalid group '(?'");
  out += in.substr(pos, flags_end + 3);
  pos += flags_end + 3;
  return {};
}

// At '{': "{n}", "{n,}" or "{n,m}". Anywhere else the "v" flag rejects a '{'.
std::expected<void, Error> RegexpTranslator::braced_quantifier() {
  size_t end = in.find('}', pos);
  if (end == std::string_view::npos)
    return unsupported("lone '{'");
  std::string_view body = in.substr(pos + 1, end - pos - 1);
  size_t comma = body.find(',');
  std::string_view low = body.substr(0, comma);
  std::string_view high = comma == std::string_view::npos ? "0" : body.substr(comma + 1);
  if (low.empty() || !all_of(low, is_digit) || !all_of(high, is_digit))
    return unsupported("lone '{'");
  out += in.substr(pos, end - pos + 1);
  pos = end + 1;
  return {};
}

// At '['. RE2 reads a ']' right after "[" or "[^" as a literal, where JavaScript ends the class:
// "[]" matches nothing and "[^]" any character.
std::expected<void, Error> RegexpTranslator::character_class() {
  ++pos;
  bool negated = peek() == '^';
  if (negated)
    ++pos;
  if (peek() == ']') {
    out += negated ? "(?s:.)" : "[^\\x00-\\x{10FFFF}]";
    ++pos;
    return {};
  }
  out += negated ? "[^" : "[";
  for (;;) {
    if (pos >= in.size())
      return unsupported("missing ']'");
    char c = in[pos];
    if (c == ']') {
      out += ']';
      ++pos;
      return {};
    }
    if (c == '\\') {
      if (auto escaped = escape(true); !escaped)
        return escaped;
      continue;
    }
    if (c == '[' || rest().starts_with("--") || rest().starts_with("&&"))
      return unsupported("nested classes and class set operations are not supported");
    if (c == peek(1) && kClassDoublePunctuators.find(c) != std::string_view::npos)
      return unsupported(concat({"reserved '", rest().substr(0, 2), "' in a class"}));
    if (kClassSyntaxCharacters.find(c) != std::string_view::npos)
      return unsupported(concat({"'", rest().substr(0, 1), "' must be escaped in a class"}));
    out += c;
    ++pos;
  }
}

// At '\\'.
std::expected<void, Error> RegexpTranslator::escape(bool in_class) {
  if (pos + 1 >= in.size())
    return unsupported("trailing '\\'");
  char c = in[pos + 1];
  std::string_view escape_text = in.substr(pos, 2);
  auto invalid = [&] { return unsupported(concat({"invalid escape '", escape_text, "'"})); };
  pos += 2;
  switch (c) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
      out += escape_text;
      return {};
    case 'b':  // a backspace in a class, a word boundary elsewhere
      out += in_class ? "\\x08" : "\\b";
      return {};
    case 'B':
      if (in_class)
        return invalid();
      out += escape_text;
      return {};
    case '0':
      if (is_ascii_digit(peek()))
        return invalid();
      append_code_point(0);
      return {};
    case 'c':
      if (!is_ascii_alpha(peek()))
        return invalid();
      append_code_point(char32_t(in[pos++] % 32));
      return {};
    case 'x': {
      auto value = parse_hex(in.substr(pos, 2));
      if (!value || pos + 2 > in.size())
        return invalid();
      pos += 2;
      append_code_point(*value);
      return {};
    }
    case 'u':
      return unicode_escape();
    case 'p':
    case 'P':
      return property_escape(c);
    case 'k':
      return unsupported("backreferences are not supported");
    case 'q':
      if (in_class)
        return unsupported("strings in a class ('\\q{...}') are not supported");
      return invalid();
    default:
      break;
  }
  if (c >= '1' && c <= '9')
    return unsupported("backreferences are not supported");
  if (kSyntaxCharacters.find(c) != std::string_view::npos ||
      (in_class && kClassPunctuators.find(c) != std::string_view::npos)) {
    out += escape_text;  // RE2 reads an escaped punctuation character as itself
    return {};
  }
  return invalid();
}

// After "\u": four hex digits (a surrogate pair as two escapes) or "{hex}".
std::expected<void, Error> RegexpTranslator::unicode_escape() {
  auto invalid = [] { return unsupported("invalid escape '\\u'"); };
  std::optional<char32_t> value;
  if (peek() == '{') {
    size_t end = in.find('}', pos);
    if (end == std::string_view::npos)
      return invalid();
    value = parse_hex(in.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  } else if (pos + 4 <= in.size()) {
    value = parse_hex(in.substr(pos, 4));
    pos += 4;
    bool high = value && *value >= 0xD800 && *value <= 0xDBFF;
    if (high && rest().starts_with("\\u") && rest().size() >= 6) {
      char32_t low = parse_hex(in.substr(pos + 2, 4)).value_or(0);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((*value - 0xD800) << 10) + (low - 0xDC00);
        pos += 6;
      }
    }
  }
  if (!value || *value > 0x10FFFF)
    return invalid();
  if (is_surrogate(*value))
    return unsupported("lone surrogates are not supported");
  append_code_point(*value);
  return {};
}

// After "\p" or "\P": "{Name}" or "{Key=Value}". RE2 knows the scripts and the short general
// category names; it refuses the other names when the expression is compiled.
std::expected<void, Error> RegexpTranslator::property_escape(char p) {
  size_t end = peek() == '{' ? in.find('}', pos) : std::string_view::npos;
  if (end == std::string_view::npos)
    return unsupported(concat({"invalid escape '\\", std::string_view(&p, 1), "'"}));
  std::string_view body = in.substr(pos + 1, end - pos - 1);
  if (body.empty() || !all_of(body, is_property_character))
    return unsupported(concat({"invalid Unicode property '", body, "'"}));
  std::string_view name = body;
  if (size_t equals = body.find('='); equals != std::string_view::npos) {
    std::string_view key = body.substr(0, equals);
    if (key != "General_Category" && key != "gc" && key != "Script" && key != "sc")
      return unsupported(concat({"Unicode property '", key, "' is not supported"}));
    name = body.substr(equals + 1);
  }
  out += concat({"\\", std::string_view(&p, 1), "{", name, "}"});
  pos = end + 1;
  return {};
}

}  // namespace

std::expected<std::string, Error> to_re2_syntax(std::string_view regexp) {
  RegexpTranslator translator{.in = regexp, .pos = 0, .out = {}};
  while (translator.pos < regexp.size()) {
    char c = regexp[translator.pos];
    std::expected<void, Error> step;
    switch (c) {
      case '\\':
        step = translator.escape(false);
        break;
      case '[':
        step = translator.character_class();
        break;
      case '(':
        step = translator.group_start();
        break;
      case '{':
        step = translator.braced_quantifier();
        break;
      case '}':
      case ']':
        return unsupported(concat({"lone '", std::string_view(&regexp[translator.pos], 1), "'"}));
      default:
        // Everything else means the same to both, '.' included: JavaScript's '.' also stops at
        // '\r' and U+2028/9, but canonical URL components never hold them.
        translator.out += c;
        ++translator.pos;
    }
    if (!step)
      return std::unexpected(step.error());
  }
  return std::move(translator.out);
}

}  // namespace toolkit::url::detail
