#pragma once

// UTF-8 text: checking, repairing, decoding and encoding. Ill-formed input reads the way the
// Unicode Standard recommends and the Encoding Standard's decoder does: each maximal subpart of
// an ill-formed sequence (a lead byte and the continuation bytes it could still accept, or one
// lone byte) stands for one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace toolkit::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One sequence read from UTF-8 bytes: the code point and the number of bytes it takes. An
// ill-formed sequence reads as U+FFFD over its maximal subpart, with `well_formed` false.
struct Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool well_formed = false;
};

// The sequence starting at byte `pos` of `text`; `pos` must be inside `text`.
Sequence decode_at(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
bool is_valid(std::string_view text);

// `bytes` with each ill-formed sequence replaced by U+FFFD; well-formed text comes back unchanged,
// NUL bytes and a byte order mark included.
std::string make_valid(std::string_view bytes);

// The code points of `text`, each ill-formed sequence as U+FFFD.
std::u32string to_code_points(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value past U+10FFFF, which have none,
// appends U+FFFD.
void append(std::string& out, char32_t code_point);
std::string from_code_points(std::u32string_view code_points);

// The first `count` code points of `text`, or all of it when shorter. An ill-formed sequence
// counts as the one U+FFFD it reads as.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The longest start of `text` of at most `max_bytes` bytes that does not split a sequence.
std::string_view first_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace toolkit::utf8
