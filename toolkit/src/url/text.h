#pragma once

// Small character helpers shared by the URL parser and the URL Pattern code (UTF-8 itself is in
// toolkit/utf8.h).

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

}  // namespace toolkit::url::detail
