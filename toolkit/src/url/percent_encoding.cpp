/*
 * Encodes and decodes "%XX" sequences. Each encode set is a 128-entry lookup table for ASCII,
 * built once on first use and then shared; bytes from 0x80 up bypass the tables because they are
 * encoded in every set. The encoding functions fetch their table through table_for(), while
 * decoding needs no set.
 */
#include "percent_encoding.h"

#include <array>

#include "text.h"

namespace toolkit::url::detail {

namespace {

using Table = std::array<bool, 128>;

Table c0_control_set() {
  Table t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t[0x7F] = true;
  return t;
}

// Takes the table by value, so the set it extends stays unchanged.
Table with(Table t, std::string_view extra) {
  for (char c : extra)
    t[static_cast<unsigned char>(c)] = true;
  return t;
}

// Members are initialised in declaration order, and several build on earlier ones, so a set must
// stay below the one it extends.
struct Tables {
  Table c0 = c0_control_set();
  Table fragment = with(c0, " \"<>`");
  Table query = with(c0, " \"#<>");
  Table special_query = with(query, "'");
  Table path = with(query, "?^`{}");
  Table userinfo = with(path, "/:;=@[\\]|");
  Table component = with(userinfo, "$%&+,");
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

const Table& table_for(EncodeSet set) {
  const Tables& t = tables();
  switch (set) {
    case EncodeSet::c0_control:
      return t.c0;
    case EncodeSet::fragment:
      return t.fragment;
    case EncodeSet::query:
      return t.query;
    case EncodeSet::special_query:
      return t.special_query;
    case EncodeSet::path:
      return t.path;
    case EncodeSet::userinfo:
      return t.userinfo;
    case EncodeSet::component:
      return t.component;
  }
  return t.c0;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // The range check must come first, as it keeps the index within the table's 128 entries.
  return byte >= 0x80 || table_for(set)[byte];
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    out += '%';
    out += kHexUpper[byte >> 4];
    out += kHexUpper[byte & 0xF];
  } else {
    out += char(byte);
  }
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set) {
  // Looks the table up once for the whole string instead of once per byte.
  const Table& table = table_for(set);
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || table[byte]) {
      out += '%';
      out += kHexUpper[byte >> 4];
      out += kHexUpper[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  append_percent_encoded(out, utf8, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so a trailing "%4" is copied as it is. "%41" becomes
    // 'A', and output is not decoded again: "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += char(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace toolkit::url::detail
