#include "url_pattern_regexp.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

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

bool is_property_character(int c) {
  return is_ascii_alphanumeric(c) || c == '_' || c == '=';
}

std::optional<char32_t> parse_hex(std::string_view digits) {
  if (digits.empty() || digits.size() > 6 || !all_of(digits, is_ascii_hex_digit))
    return std::nullopt;
  char32_t value = 0;
  for (char c : digits)
    value = value * 16 + char32_t(hex_value(c));
  return value;
}

bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Sets of code points as sorted, disjoint, inclusive ranges: the classes with set operations,
// which RE2 lacks, are evaluated to one of these and written out range by range.
using CodePointSet = std::vector<std::pair<char32_t, char32_t>>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

CodePointSet normalized(CodePointSet set) {
  std::sort(set.begin(), set.end());
  CodePointSet out;
  for (auto [low, high] : set) {
    if (!out.empty() && low <= out.back().second + 1)
      out.back().second = std::max(out.back().second, high);
    else
      out.emplace_back(low, high);
  }
  return out;
}

CodePointSet complement(const CodePointSet& set) {
  CodePointSet out;
  char32_t next = 0;
  for (auto [low, high] : set) {
    if (low > next)
      out.emplace_back(next, low - 1);
    next = high + 1;
  }
  if (next <= kMaxCodePoint)
    out.emplace_back(next, kMaxCodePoint);
  return out;
}

CodePointSet united(CodePointSet a, const CodePointSet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return normalized(std::move(a));
}

CodePointSet intersected(const CodePointSet& a, const CodePointSet& b) {
  return complement(united(complement(a), complement(b)));
}

CodePointSet subtracted(const CodePointSet& a, const CodePointSet& b) {
  return intersected(a, complement(b));
}

// The sets of "\d", "\s", "\w" and their complements, as JavaScript defines them.
std::optional<CodePointSet> class_escape_set(std::string_view syntax) {
  static const CodePointSet kDigit = {{'0', '9'}};
  static const CodePointSet kWord = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  static const CodePointSet kSpace = {
      {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
      {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
  if (syntax.size() != 2)
    return std::nullopt;
  const CodePointSet* set = nullptr;
  switch (ascii_lower(syntax[1])) {
    case 'd':
      set = &kDigit;
      break;
    case 'w':
      set = &kWord;
      break;
    case 's':
      set = &kSpace;
      break;
    default:
      return std::nullopt;
  }
  bool negated = syntax[1] < 'a';  // "\D", "\S", "\W"
  return negated ? complement(*set) : *set;
}

// What an escape stands for: one character, or a piece of RE2 syntax (a class such as "\d",
// an assertion such as "\b", a Unicode property).
struct Escape {
  std::optional<char32_t> character;
  std::string syntax;
};

struct ClassOperand {
  CodePointSet set;
  std::optional<char32_t> character;  // when the operand is one character
};

// Deeper nesting of classes is refused rather than followed by recursion.
constexpr int kMaxClassNesting = 16;

struct RegexpTranslator {
  std::string_view in;
  bool ignore_case = false;
  size_t pos = 0;
  std::string out;

  char peek(size_t ahead = 0) const { return pos + ahead < in.size() ? in[pos + ahead] : '\0'; }
  std::string_view rest() const { return in.substr(pos); }

  void append_code_point(char32_t code_point) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", unsigned(code_point));
    out += buffer;
  }
  void append_set(const CodePointSet& set);
  bool has_set_syntax() const;

  std::expected<void, Error> group_start();
  std::expected<void, Error> braced_quantifier();
  std::expected<void, Error> character_class();
  std::expected<CodePointSet, Error> class_set(int depth);
  std::expected<ClassOperand, Error> class_set_operand(int depth);
  std::expected<void, Error> escape(bool in_class);
  std::expected<Escape, Error> read_escape(bool in_class);
  std::expected<char32_t, Error> unicode_escape();
  std::expected<std::string, Error> property_escape(char p);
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
  if (low.empty() || !all_of(low, is_ascii_digit) || !all_of(high, is_ascii_digit))
    return unsupported("lone '{'");
  out += in.substr(pos, end - pos + 1);
  pos = end + 1;
  return {};
}

// At '['. RE2 reads a ']' right after "[" or "[^" as a literal, where JavaScript ends the class:
// "[]" matches nothing and "[^]" any character.
std::expected<void, Error> RegexpTranslator::character_class() {
  if (has_set_syntax()) {
    auto set = class_set(0);
    TOOLKIT_TRY(set);
    append_set(*set);
    return {};
  }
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
    if (c == peek(1) && kClassDoublePunctuators.find(c) != std::string_view::npos)
      return unsupported(concat({"reserved '", rest().substr(0, 2), "' in a class"}));
    if (kClassSyntaxCharacters.find(c) != std::string_view::npos)
      return unsupported(concat({"'", rest().substr(0, 1), "' must be escaped in a class"}));
    out += c;
    ++pos;
  }
}

// Whether the class at `pos` nests classes or uses set operations ("[\w--\d]", "[[a-z]&&[^x]]").
bool RegexpTranslator::has_set_syntax() const {
  for (size_t i = pos + 1; i < in.size(); ++i) {
    if (in[i] == '\\') {
      ++i;
    } else if (in[i] == ']') {
      return false;
    } else if (in[i] == '[' || in.substr(i, 2) == "--" || in.substr(i, 2) == "&&") {
      return true;
    }
  }
  return false;
}

// At '[' of a class with nested classes or set operations: evaluated to one set of code points.
// Union, intersection and subtraction cannot be mixed at one level ("[ab--c]" is an error, as it
// is for JavaScript). With ignoreCase, JavaScript case-folds each operand before the operation,
// which RE2 cannot reproduce on the evaluated set, so such classes are refused then.
std::expected<CodePointSet, Error> RegexpTranslator::class_set(int depth) {
  if (ignore_case)
    return unsupported("class set operations and nested classes are not supported with ignoreCase");
  if (depth > kMaxClassNesting)
    return unsupported("classes nested too deeply");
  ++pos;
  bool negated = peek() == '^';
  if (negated)
    ++pos;
  enum class Operation { none, union_of, intersection, subtraction };
  Operation operation = Operation::none;
  CodePointSet result;
  for (bool first = true;; first = false) {
    if (pos >= in.size())
      return unsupported("missing ']'");
    if (peek() == ']') {
      ++pos;
      break;
    }
    Operation next = Operation::union_of;
    if (rest().starts_with("&&"))
      next = Operation::intersection;
    if (rest().starts_with("--"))
      next = Operation::subtraction;
    if (next != Operation::union_of)
      pos += 2;
    bool mixed = next == Operation::union_of
                     ? operation == Operation::intersection || operation == Operation::subtraction
                     : first || (operation != Operation::none && operation != next);
    if (mixed)
      return unsupported("invalid class set operation");
    auto operand = class_set_operand(depth);
    TOOLKIT_TRY(operand);
    if (next == Operation::union_of && operand->character && peek() == '-' && peek(1) != '-') {
      ++pos;
      auto high = class_set_operand(depth);
      TOOLKIT_TRY(high);
      if (!high->character || *high->character < *operand->character)
        return unsupported("invalid class range");
      operand->set = {{*operand->character, *high->character}};
      operation = Operation::union_of;  // a range cannot start a set operation
    }
    if (first) {
      result = std::move(operand->set);
      continue;
    }
    operation = next;
    if (next == Operation::intersection)
      result = intersected(result, operand->set);
    else if (next == Operation::subtraction)
      result = subtracted(result, operand->set);
    else
      result = united(std::move(result), operand->set);
  }
  return negated ? complement(result) : result;
}

std::expected<ClassOperand, Error> RegexpTranslator::class_set_operand(int depth) {
  char c = peek();
  if (pos >= in.size())
    return unsupported("missing ']'");
  if (c == '[') {
    auto nested = class_set(depth + 1);
    TOOLKIT_TRY(nested);
    return ClassOperand{.set = std::move(*nested), .character = std::nullopt};
  }
  if (c == '\\') {
    auto escaped = read_escape(true);
    TOOLKIT_TRY(escaped);
    if (char32_t ch = escaped->character.value_or(0); escaped->character)
      return ClassOperand{.set = {{ch, ch}}, .character = ch};
    if (auto set = class_escape_set(escaped->syntax))
      return ClassOperand{.set = std::move(*set), .character = std::nullopt};
    return unsupported("Unicode properties in class set operations are not supported");
  }
  if (c == peek(1) && kClassDoublePunctuators.find(c) != std::string_view::npos)
    return unsupported(concat({"reserved '", rest().substr(0, 2), "' in a class"}));
  if (kClassSyntaxCharacters.find(c) != std::string_view::npos || c == '-' || c == ']')
    return unsupported(concat({"'", rest().substr(0, 1), "' must be escaped in a class"}));
  if (static_cast<unsigned char>(c) >= 0x80)
    return unsupported("non-ASCII character in a class");
  ++pos;
  return ClassOperand{.set = {{char32_t(c), char32_t(c)}}, .character = char32_t(c)};
}

// Writes `set` as an RE2 class; surrogates cannot occur in UTF-8 text and are left out.
void RegexpTranslator::append_set(const CodePointSet& set) {
  CodePointSet characters = subtracted(set, {{0xD800, 0xDFFF}});
  if (characters.empty()) {
    out += "[^\\x00-\\x{10FFFF}]";
    return;
  }
  out += '[';
  for (auto [low, high] : characters) {
    append_code_point(low);
    if (high != low) {
      out += '-';
      append_code_point(high);
    }
  }
  out += ']';
}

// At '\\'.
std::expected<void, Error> RegexpTranslator::escape(bool in_class) {
  auto escaped = read_escape(in_class);
  TOOLKIT_TRY(escaped);
  if (escaped->character)
    append_code_point(*escaped->character);
  else
    out += escaped->syntax;
  return {};
}

std::expected<Escape, Error> RegexpTranslator::read_escape(bool in_class) {
  if (pos + 1 >= in.size())
    return unsupported("trailing '\\'");
  char c = in[pos + 1];
  std::string_view escape_text = in.substr(pos, 2);
  auto invalid = [&] { return unsupported(concat({"invalid escape '", escape_text, "'"})); };
  auto character = [](char32_t value) { return Escape{.character = value, .syntax = {}}; };
  pos += 2;
  switch (c) {
    case 'd':
    case 'D':
    case 's':  // RE2's "\s" lacks "\v" and non-ASCII spaces: canonical components have none
    case 'S':
    case 'w':
    case 'W':
      return Escape{.character = std::nullopt, .syntax = std::string(escape_text)};
    case 'f':
      return character('\f');
    case 'n':
      return character('\n');
    case 'r':
      return character('\r');
    case 't':
      return character('\t');
    case 'v':
      return character('\v');
    case 'b':  // a backspace in a class, a word boundary elsewhere
      if (in_class)
        return character('\b');
      return Escape{.character = std::nullopt, .syntax = "\\b"};
    case 'B':
      if (in_class)
        return invalid();
      return Escape{.character = std::nullopt, .syntax = "\\B"};
    case '0':
      if (is_ascii_digit(peek()))
        return invalid();
      return character(0);
    case 'c':
      if (!is_ascii_alpha(peek()))
        return invalid();
      return character(char32_t(in[pos++] % 32));
    case 'x': {
      auto value = pos + 2 <= in.size() ? parse_hex(in.substr(pos, 2)) : std::nullopt;
      if (!value)
        return invalid();
      pos += 2;
      return character(*value);
    }
    case 'u': {
      auto value = unicode_escape();
      TOOLKIT_TRY(value);
      return character(*value);
    }
    case 'p':
    case 'P': {
      auto property = property_escape(c);
      TOOLKIT_TRY(property);
      return Escape{.character = std::nullopt, .syntax = std::move(*property)};
    }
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
    return character(char32_t(c));
  }
  return invalid();
}

// After "\u": four hex digits (a surrogate pair as two escapes) or "{hex}".
std::expected<char32_t, Error> RegexpTranslator::unicode_escape() {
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
  if (!value || *value > kMaxCodePoint)
    return invalid();
  if (is_surrogate(*value))
    return unsupported("lone surrogates are not supported");
  return *value;
}

// After "\p" or "\P": "{Name}" or "{Key=Value}". RE2 knows the scripts and the short general
// category names; it refuses the other names when the expression is compiled.
std::expected<std::string, Error> RegexpTranslator::property_escape(char p) {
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
  pos = end + 1;
  return concat({"\\", std::string_view(&p, 1), "{", name, "}"});
}

}  // namespace

std::expected<std::string, Error> to_re2_syntax(std::string_view regexp, bool ignore_case) {
  RegexpTranslator translator{.in = regexp, .ignore_case = ignore_case, .pos = 0, .out = {}};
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
    TOOLKIT_TRY(step);
  }
  return std::move(translator.out);
}

}  // namespace toolkit::url::detail
