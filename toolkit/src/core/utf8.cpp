/*
 * Decodes, checks, repairs, encodes and shortens UTF-8 text. The functions that read text step
 * through it with decode_at, which reports at least one byte even for malformed input, so their
 * loops always move forward. Shortening cuts only between the sequences decode_at reports, and
 * encoding goes through append.
 */
#include "toolkit/utf8.h"

namespace toolkit::utf8 {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

}  // namespace

// The byte ranges are those of the Unicode Standard's table of well-formed sequences: after
// E0, ED, F0 and F4 the first continuation byte has a narrower range, which is what rules out
// overlong forms, surrogates and values past U+10FFFF. C0, C1 and F5..FF never start one.
Sequence decode_at(std::string_view text, std::size_t pos) {
  // The cast keeps bytes from 0x80 up positive where char is signed. `pos` must lie inside the
  // text, since the lead byte is read without a check.
  auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(pos);
  if (lead < 0x80)
    return {lead, 1, true};
  std::size_t length = 0;
  unsigned lower = 0x80, upper = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0)
      lower = 0xA0;
    if (lead == 0xED)
      upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0)
      lower = 0x90;
    if (lead == 0xF4)
      upper = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size())
      return {kReplacementCharacter, k, false};
    unsigned next = byte(pos + k);
    // Only the bytes accepted so far are consumed. The offending byte is left for the next call
    // because it may start a sequence of its own: E2 41 gives one replacement and then "A".
    if (next < lower || next > upper)
      return {kReplacementCharacter, k, false};
    // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC, the euro sign.
    code_point = (code_point << 6) | (next & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {code_point, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Sequence sequence = decode_at(text, i);
    if (!sequence.well_formed)
      return false;
    i += sequence.length;
  }
  return true;
}

std::string make_valid(std::string_view bytes) {
  std::string out;
  // A stray byte grows into a three-byte replacement, so the result can be longer than the input;
  // the reserve is only a starting size.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    Sequence sequence = decode_at(bytes, i);
    if (sequence.well_formed) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append(kReplacementBytes);
    }
    i += sequence.length;
  }
  return out;
}

// Malformed sequences come out as the replacement character, so the original bytes cannot be
// recovered from the result.
std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Sequence sequence = decode_at(text, i);
    out += sequence.code_point;
    i += sequence.length;
  }
  return out;
}

void append(std::string& out, char32_t code_point) {
  // Surrogates and values past the last code point have no valid encoding and are replaced, which
  // keeps the appended bytes well-formed.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    code_point = kReplacementCharacter;
  if (code_point < 0x80) {
    out += char(code_point);
  } else if (code_point < 0x800) {
    out += char(0xC0 | (code_point >> 6));
    out += char(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += char(0xE0 | (code_point >> 12));
    out += char(0x80 | ((code_point >> 6) & 0x3F));
    out += char(0x80 | (code_point & 0x3F));
  } else {
    out += char(0xF0 | (code_point >> 18));
    out += char(0x80 | ((code_point >> 12) & 0x3F));
    out += char(0x80 | ((code_point >> 6) & 0x3F));
    out += char(0x80 | (code_point & 0x3F));
  }
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t code_point : code_points)
    append(out, code_point);
  return out;
}

// A malformed sequence counts as one code point and is kept as it is. The result is a view into
// `text`.
std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; seen < count && end < text.size(); ++seen)
    end += decode_at(text, end).length;
  return text.substr(0, end);
}

std::string_view first_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes)
    return text;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + decode_at(text, end).length;
    // A sequence that would cross the limit is dropped whole. An "a" followed by a three-byte euro
    // sign, cut to 3 bytes, gives just "a", because the next end would be 4.
    if (next > max_bytes)
      break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace toolkit::utf8
