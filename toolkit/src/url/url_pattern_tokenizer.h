#pragma once

// The URL Pattern tokenizer: splits a pattern string into tokens such as fixed characters,
// named groups (":id"), regexp groups ("(\\d+)"), modifiers and braces.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace toolkit::url::detail {

enum class TokenType {
  open,            // {
  close,           // }
  regexp,          // (...) — the value is what is inside the parentheses
  name,            // :name — the value is the name
  character,       // a code point without special meaning
  escaped_char,    // \x — the value is x
  other_modifier,  // ? or +
  asterisk,        // *
  end,
  invalid_char,  // only produced by the lenient policy
};

struct Token {
  TokenType type = TokenType::invalid_char;
  size_t index = 0;   // position in the input, in code points
  std::string value;  // UTF-8
};

enum class TokenizePolicy { strict, lenient };

// Strict tokenizing fails on malformed syntax; lenient turns it into invalid_char tokens.
std::expected<std::vector<Token>, Error> tokenize(std::u32string_view input, TokenizePolicy policy);

// Whether `c` may start (`first`) or continue a group name: the code points of a JavaScript
// identifier.
bool is_valid_name_code_point(char32_t c, bool first);

}  // namespace toolkit::url::detail
