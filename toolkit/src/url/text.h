#pragma once

// Small character and UTF-8 helpers shared by the URL parser and the URL Pattern code.

#include <initializer_list>
#include <string>
#include <string_view>

namespace toolkit::url::detail {

constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_alphanumeric(int c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
}
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Joins the pieces into one string (instead of chains of operator+).
std::string concat(std::initializer_list<std::string_view> pieces);

bool is_ascii(std::string_view s);
void ascii_lowercase_in_place(std::string& s);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Decodes `bytes` as UTF-8, replacing every ill-formed subsequence with U+FFFD the way the
// Encoding Standard's decoder does (a byte order mark is kept).
std::string to_valid_utf8(std::string_view bytes);
// Decodes the code point at `pos` of well-formed UTF-8 and moves `pos` past it.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t code_point);
std::u32string to_code_points(std::string_view valid_utf8);
std::string to_utf8(std::u32string_view code_points);

}  // namespace toolkit::url::detail
