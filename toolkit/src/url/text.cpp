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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Reads the UTF-8 sequence starting at `i` using the byte ranges of the Unicode Standard's
// table 3-7. An ill-formed sequence reports its maximal subpart (the lead byte plus the
// continuation bytes that were still acceptable), which becomes one U+FFFD.
struct Sequence {
  size_t length;
  bool valid;
};

Sequence read_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned lead = byte(i);
  if (lead < 0x80)
    return {1, true};
  size_t needed = 0;
  unsigned lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0)
      lower = 0xA0;
    if (lead == 0xED)
      upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0)
      lower = 0x90;
    if (lead == 0xF4)
      upper = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k <= needed; ++k) {
    if (i + k >= s.size())
      return {k, false};
    unsigned b = byte(i + k);
    if (b < lower || b > upper)
      return {k, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {needed + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Sequence sequence = read_sequence(s, i);
    if (!sequence.valid)
      return false;
    i += sequence.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    Sequence sequence = read_sequence(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out += kReplacement;
    }
    i += sequence.length;
  }
  return out;
}

char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t k) -> char32_t { return static_cast<unsigned char>(s[k]); };
  char32_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t cp = lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra && pos + k < s.size(); ++k)
    cp = (cp << 6) | (byte(pos + k) & 0x3F);
  pos += extra + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::u32string to_code_points(std::string_view valid_utf8) {
  std::u32string out;
  out.reserve(valid_utf8.size());
  for (size_t pos = 0; pos < valid_utf8.size();)
    out += next_code_point(valid_utf8, pos);
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points)
    append_utf8(out, cp);
  return out;
}

}  // namespace toolkit::url::detail
