/*
 * Provides string helpers that work byte by byte: joining pieces with a single reservation,
 * testing for bytes below 0x80, and lower-casing A to Z while other bytes stay unchanged.
 */
#include "text.h"

namespace toolkit::url::detail {

std::string concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces)
    out += piece;
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

void ascii_lowercase_in_place(std::string& s) {
  for (char& c : s)
    c = ascii_lower(c);
}

}  // namespace toolkit::url::detail
