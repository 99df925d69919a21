#pragma once

// Pattern strings: parsing into a part list, and turning a part list into a regular expression
// or back into a normalised pattern string.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace toolkit::url::detail {

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

// One piece of a pattern: fixed text, or a group with optional fixed prefix and suffix.
struct Part {
  PartType type = PartType::fixed_text;
  std::string value;  // the text, or the regexp of a regexp group
  PartModifier modifier = PartModifier::none;
  std::string name;  // groups only: ":name" or a number for unnamed groups
  std::string prefix;
  std::string suffix;
};

// How a component's pattern behaves: the delimiter a ":name" group stops at (e.g. '/' in
// paths, '.' in hostnames) and the prefix that becomes optional along with a group.
struct PatternOptions {
  std::string delimiter;
  std::string prefix;
  bool ignore_case = false;
};

// Validates and canonicalises a piece of fixed text for its component.
using EncodingCallback = std::expected<std::string, Error> (*)(std::string_view);

std::expected<std::vector<Part>, Error> parse_pattern_string(std::u32string_view input,
                                                             const PatternOptions& options,
                                                             EncodingCallback encode);

struct RegexAndNames {
  std::string regex;               // ECMAScript syntax, anchored with ^ and $
  std::vector<std::string> names;  // one per capturing group, in order
};
RegexAndNames generate_regular_expression(const std::vector<Part>& parts,
                                          const PatternOptions& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// Backslash-escapes characters with a meaning in regular expressions / pattern strings.
std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace toolkit::url::detail
