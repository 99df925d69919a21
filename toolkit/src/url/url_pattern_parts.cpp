/*
 * Turns the tokens of a pattern string into a list of parts, and a part list into an anchored
 * regular expression or back into a pattern string. Parsing walks the tokens once: literal
 * characters pile up in a pending buffer, which is encoded and flushed as one fixed-text part
 * whenever a group or the end of the input is reached. Wildcard groups store only their type, not
 * their regexp, so both generators rebuild it from the options and must be given the same
 * delimiter and prefix as the parse. The first error ends the parse and no partial list is
 * returned.
 */
#include "url_pattern_parts.h"

#include <optional>

#include "text.h"
#include "toolkit/utf8.h"
#include "url_pattern_tokenizer.h"

namespace toolkit::url::detail {

namespace {

constexpr std::string_view kFullWildcardRegexp = ".*";

// With delimiter "/" this gives "[^\/]+?", a lazy run of non-delimiters. The escape matters beyond
// the regexp itself, because to_re2_syntax refuses a bare '/' inside a class. An empty delimiter
// gives "[^]+?", which in JavaScript syntax is a run of any characters.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return concat({"[^", escape_regexp_string(options.delimiter), "]+?"});
}

std::string_view modifier_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::zero_or_more:
      return "*";
    case PartModifier::optional:
      return "?";
    case PartModifier::one_or_more:
      return "+";
    case PartModifier::none:
      return "";
  }
  return "";
}

std::unexpected<Error> pattern_error(const std::string& what) {
  return std::unexpected(Error{concat({"invalid pattern: ", what})});
}

// Cursor and output of one parse. The token pointers handed out by the methods point into
// `tokens`, so that vector must not change while a parse is running.
struct PatternParser {
  std::vector<Token> tokens;
  EncodingCallback encode;
  std::string segment_wildcard;
  std::vector<Part> parts;
  // Literal text not yet encoded. It is kept raw so that a run spread over several tokens reaches
  // `encode` in one piece.
  std::string pending_fixed_value;
  size_t index = 0;
  int next_numeric_name = 0;

  // Does no bounds check: it relies on the list finishing with an end token, which is consumed
  // last and makes the caller's loop stop.
  const Token* try_consume(TokenType type) {
    if (tokens[index].type != type)
      return nullptr;
    return &tokens[index++];
  }
  // An asterisk is a modifier only when it directly follows a group. In "**" the first one is the
  // wildcard and the second its modifier.
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::other_modifier);
    return token ? token : try_consume(TokenType::asterisk);
  }
  // After a name the asterisk is left alone, so ":a*" is read as a repeated ":a" and not as a name
  // followed by a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    if (!name_token && !token)
      token = try_consume(TokenType::asterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume(TokenType::character);
      if (!token)
        token = try_consume(TokenType::escaped_char);
      if (!token)
        return result;
      result += token->value;
    }
  }
  // Fixed-text parts have an empty name and so do not collide with a named or numbered group.
  bool is_duplicate_name(std::string_view name) const {
    for (const Part& part : parts) {
      if (part.name == name)
        return true;
    }
    return false;
  }

  std::expected<void, Error> add_part_from_pending_fixed_value();
  std::expected<void, Error> add_part(const std::string& prefix, const Token* name_token,
                                      const Token* regexp_or_wildcard_token,
                                      const std::string& suffix, const Token* modifier_token);
};

// Must run before any group is appended, or the text in front of it would land behind it in the
// list. Does nothing when no text is pending.
std::expected<void, Error> PatternParser::add_part_from_pending_fixed_value() {
  if (pending_fixed_value.empty())
    return {};
  auto encoded = encode(pending_fixed_value);
  TOOLKIT_TRY(encoded);
  pending_fixed_value.clear();
  parts.push_back(Part{.type = PartType::fixed_text, .value = std::move(*encoded)});
  return {};
}

// The prefix and suffix arrive unencoded. Without a name or regexp the suffix is empty, since the
// text inside the braces was all consumed as prefix.
std::expected<void, Error> PatternParser::add_part(const std::string& prefix,
                                                   const Token* name_token,
                                                   const Token* regexp_or_wildcard_token,
                                                   const std::string& suffix,
                                                   const Token* modifier_token) {
  PartModifier modifier = PartModifier::none;
  if (modifier_token) {
    if (modifier_token->value == "?")
      modifier = PartModifier::optional;
    if (modifier_token->value == "*")
      modifier = PartModifier::zero_or_more;
    if (modifier_token->value == "+")
      modifier = PartModifier::one_or_more;
  }
  // Joining the pending text instead of adding a part makes "a{b}c" a single fixed part "abc",
  // encoded once at the next flush.
  if (!name_token && !regexp_or_wildcard_token && modifier == PartModifier::none) {
    pending_fixed_value += prefix;  // "{abc}" is plain text
    return {};
  }
  if (auto flushed = add_part_from_pending_fixed_value(); !flushed)
    return flushed;
  // With a modifier the text has to stay a part of its own, because the modifier covers just that
  // text. An empty "{}?" adds nothing.
  if (!name_token && !regexp_or_wildcard_token) {  // "{abc}?"
    if (prefix.empty())
      return {};
    auto encoded = encode(prefix);
    TOOLKIT_TRY(encoded);
    parts.push_back(
        Part{.type = PartType::fixed_text, .value = std::move(*encoded), .modifier = modifier});
    return {};
  }
  std::string regexp_value;
  if (!regexp_or_wildcard_token) {
    regexp_value = segment_wildcard;
  } else if (regexp_or_wildcard_token->type == TokenType::asterisk) {
    regexp_value = kFullWildcardRegexp;
  } else {
    regexp_value = regexp_or_wildcard_token->value;
  }
  // A regexp equal to what ":name" or "*" would give is normalised to that form.
  PartType type = PartType::regexp;
  // The comparison is textual: with delimiter "/", "([^\/]+?)" becomes a segment wildcard, while
  // "([^\/]+)" stays a regexp.
  if (regexp_value == segment_wildcard) {
    type = PartType::segment_wildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexp) {
    type = PartType::full_wildcard;
    regexp_value.clear();
  }
  std::string name;
  if (name_token) {
    name = name_token->value;
  } else {
    // Named groups do not advance the counter, so "(x):a(y)" yields the names 0, a and 1.
    name = std::to_string(next_numeric_name++);
  }
  if (is_duplicate_name(name))
    return pattern_error(concat({"duplicate group name '", name, "'"}));
  auto encoded_prefix = encode(prefix);
  TOOLKIT_TRY(encoded_prefix);
  auto encoded_suffix = encode(suffix);
  TOOLKIT_TRY(encoded_suffix);
  parts.push_back(Part{.type = type,
                       .value = std::move(regexp_value),
                       .modifier = modifier,
                       .name = std::move(name),
                       .prefix = std::move(*encoded_prefix),
                       .suffix = std::move(*encoded_suffix)});
  return {};
}

// The code point at the start of `s` (UTF-8), or 0 when empty.
char32_t first_code_point(std::string_view s) {
  return s.empty() ? 0 : utf8::decode_at(s, 0).code_point;
}

}  // namespace

std::expected<std::vector<Part>, Error> parse_pattern_string(std::u32string_view input,
                                                             const PatternOptions& options,
                                                             EncodingCallback encode) {
  auto tokens = tokenize(input, TokenizePolicy::strict);
  TOOLKIT_TRY(tokens);
  PatternParser parser{.tokens = std::move(*tokens),
                       .encode = encode,
                       .segment_wildcard = segment_wildcard_regexp(options),
                       .parts = {},
                       .pending_fixed_value = {}};
  while (parser.index < parser.tokens.size()) {
    // <prefix char><name><regexp><modifier>, any of them optional.
    const Token* char_token = parser.try_consume(TokenType::character);
    const Token* name_token = parser.try_consume(TokenType::name);
    const Token* regexp_or_wildcard = parser.try_consume_regexp_or_wildcard(name_token);
    if (name_token || regexp_or_wildcard) {
      std::string prefix = char_token ? char_token->value : "";
      // Only a character equal to the option's prefix belongs to the group. With prefix "/", "/:b"
      // gives a group with prefix "/", while in "a:b" the "a" is moved to the fixed text. An
      // escaped character is a different token and never becomes a prefix here.
      if (!prefix.empty() && prefix != options.prefix) {
        parser.pending_fixed_value += prefix;
        prefix.clear();
      }
      TOOLKIT_TRY(parser.add_part_from_pending_fixed_value());
      const Token* modifier = parser.try_consume_modifier();
      auto added = parser.add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
      TOOLKIT_TRY(added);
      continue;
    }
    const Token* fixed_token = char_token;
    if (!fixed_token)
      fixed_token = parser.try_consume(TokenType::escaped_char);
    if (fixed_token) {
      parser.pending_fixed_value += fixed_token->value;
      continue;
    }
    // <open><prefix text><name><regexp><suffix text><close><modifier>
    if (parser.try_consume(TokenType::open)) {
      // Inside braces the text before the group may be any string, not just the option's prefix.
      std::string prefix = parser.consume_text();
      name_token = parser.try_consume(TokenType::name);
      regexp_or_wildcard = parser.try_consume_regexp_or_wildcard(name_token);
      std::string suffix = parser.consume_text();
      // One pair of braces holds at most one group: in "{:a:b}" the second name stands where the
      // close is expected and ends in this error.
      if (!parser.try_consume(TokenType::close))
        return pattern_error("'{' without '}'");
      const Token* modifier = parser.try_consume_modifier();
      auto added = parser.add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier);
      TOOLKIT_TRY(added);
      continue;
    }
    // Only the end token is acceptable by now. Anything else is out of place, such as a modifier
    // with no group before it, as in "a+".
    TOOLKIT_TRY(parser.add_part_from_pending_fixed_value());
    if (!parser.try_consume(TokenType::end)) {
      return pattern_error(concat({"unexpected '", parser.tokens[parser.index].value, "'"}));
    }
  }
  return std::move(parser.parts);
}

// Names are matched to captures by position, so each group part must add exactly one capturing
// group. All helper groups are therefore written as "(?:".
RegexAndNames generate_regular_expression(const std::vector<Part>& parts,
                                          const PatternOptions& options) {
  RegexAndNames out{.regex = "^", .names = {}};
  std::string& result = out.regex;
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += concat({"(?:", escape_regexp_string(part.value), ")"});
        result += modifier_string(part.modifier);
      }
      continue;
    }
    out.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard)
      regexp_value = segment_wildcard_regexp(options);
    if (part.type == PartType::full_wildcard)
      regexp_value = kFullWildcardRegexp;
    std::string_view modifier = modifier_string(part.modifier);
    bool repeating =
        part.modifier == PartModifier::zero_or_more || part.modifier == PartModifier::one_or_more;
    // Quantifying the capture itself would keep only the last repetition, so a repeated group is
    // wrapped: "(x)*" becomes "((?:x)*)" and captures the whole run.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += concat({"(", regexp_value, ")"});
        result += modifier;
      } else {
        result += concat({"((?:", regexp_value, ")"});
        result += modifier;
        result += ")";
      }
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix);
    std::string suffix = escape_regexp_string(part.suffix);
    // The prefix sits inside the optional group: "/:a?" becomes "(?:\/([^\/]+?))?", so the slash
    // may be absent together with the value.
    if (!repeating) {
      result += concat({"(?:", prefix, "(", regexp_value, ")", suffix, ")"});
      result += modifier;
      continue;
    }
    // The prefix and suffix separate repetitions but do not start or end the match:
    // (?:<prefix>((?:<re>)(?:<suffix><prefix>(?:<re>))*)<suffix>)?
    result += concat({"(?:", prefix, "((?:", regexp_value, ")(?:", suffix, prefix,
                      "(?:", regexp_value, "))*)", suffix, ")"});
    // The expression above already matches one or more repetitions, so only zero_or_more needs to
    // be made optional. For "/:a+", the input "/x/y" captures "x/y".
    if (part.modifier == PartModifier::zero_or_more)
      result += "?";
  }
  result += "$";
  return out;
}

// Braces and escapes go in where the plain spelling would parse into different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += concat({"{", escape_pattern_string(part.value), "}"});
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // A leading digit marks a number handed out by add_part. Such names are not written out, as
    // parsing assigns them again.
    bool custom_name = !is_ascii_digit(part.name[0]);
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // ":a" followed by text that could continue the name needs braces to stay apart.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == PartModifier::none && next && next->prefix.empty() &&
        next->suffix.empty()) {
      // ":a" before the text "b" is written "{:a}b", since ":ab" would be one longer name. Before
      // an unnamed group, "{:a}(x)" keeps "(x)" from being taken as the regexp of "a", and "{:a}*"
      // keeps the wildcard from becoming its modifier.
      if (next->type == PartType::fixed_text) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = is_ascii_digit(next->name[0]);
      }
    }
    // Fixed text ending in the prefix character would lose it to this group when parsed again.
    // With prefix "/", "/{:a}" must not turn into "/:a", where the slash is part of the group.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        std::string_view(previous->value).substr(previous->value.size() - 1) == options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping)
      result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name)
      result += concat({":", part.name});
    if (part.type == PartType::regexp) {
      result += concat({"(", part.value, ")"});
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      // With no name to write, the regexp is spelled out; add_part recognises it and restores the
      // segment wildcard.
      result += concat({"(", segment_wildcard_regexp(options), ")"});
    } else if (part.type == PartType::full_wildcard) {
      // A bare "*" right after a group without a modifier would be read as that group's modifier,
      // so "(x)(.*)" keeps the long form. A named group needs it too, because ":a*" means
      // repetition.
      if (!custom_name &&
          (!previous || previous->type == PartType::fixed_text ||
           previous->modifier != PartModifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += concat({"(", kFullWildcardRegexp, ")"});
      }
    }
    // Keeps the suffix out of the name: name "a" with suffix "b" is written "{:a\b}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping)
      result += "}";
    // Goes after the closing brace so that it covers prefix, group and suffix together.
    result += modifier_string(part.modifier);
  }
  return result;
}

// Works byte by byte, which is sound for UTF-8 because multi-byte sequences contain no ASCII
// bytes. "a/b.c" becomes "a\/b\.c".
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      result += '\\';
    result += c;
  }
  return result;
}

// Escapes a smaller set than the regexp version: '/' and '.' are ordinary text in a pattern, so
// "/a.b*" becomes "/a.b\*".
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
      result += '\\';
    result += c;
  }
  return result;
}

}  // namespace toolkit::url::detail
