#pragma once

// Percent-encode sets and percent-encoding / decoding of UTF-8 strings.

#include <string>
#include <string_view>

namespace toolkit::url::detail {

// Each set contains the previous one plus a few ASCII characters, except special_query and
// fragment, which branch off. Every byte >= 0x80 is in every set.
enum class EncodeSet {
  c0_control,     // C0 controls and everything above '~'
  fragment,       // + space " < > `
  query,          // + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
  component,      // userinfo + $ % & + ,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
// Encodes every byte of a UTF-8 string, which is the same as UTF-8 percent-encoding its code
// points since all non-ASCII bytes are in every set.
std::string percent_encode(std::string_view utf8, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set);

// Replaces each "%XX" (two hex digits) with its byte; a lone '%' stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace toolkit::url::detail
