/*
 * Checks a URL's host and rewrites it in one canonical spelling, or fails with invalid_host.
 * parse_host picks the route: brackets mean IPv6, an opaque host is only checked and
 * percent-encoded, and anything else is decoded and passed through domain_to_ascii. Only the
 * resulting ASCII name is tested for a numeric last label, which sends it to the IPv4 parser. Both
 * address kinds are parsed to numbers and printed again, so different spellings of one address
 * give equal text. The functions share no mutable state.
 */
#include "host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "percent_encoding.h"
#include "text.h"
#include "toolkit/utf8.h"

namespace toolkit::url::detail {

bool is_forbidden_host_code_point(int c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to names that are already percent-decoded, so a '%' still present is an error: "a%2541"
// decodes to "a%41" and is refused.
bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0 && c <= 0x1F) || c == '%' || c == 0x7F;
}

namespace {

// Returns at least one part, even for empty input, so callers may use back() unchecked. Adjacent
// dots give empty parts, and the views point into `input`.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this are out of range for every IPv4 part; parsing keeps reading digits (a
// non-digit still makes the part invalid) but stops growing the number.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal. Empty after the prefix
// reads as 0 ("0x" is a number).
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "08" gets here and fails, as 8 is
    // no octal digit.
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix != 16 && c >= '0' && c < char('0' + radix)) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping on each digit keeps the next step at most 2^40 * 16 + 15, far from overflowing 64
    // bits.
    if (value > kIpv4Saturated)
      value = kIpv4Saturated;
  }
  return value;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0)
      out += '.';
  }
  return out;
}

std::expected<std::string, ParseError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::unexpected(ParseError::invalid_host);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number)
      return std::unexpected(ParseError::invalid_host);
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::unexpected(ParseError::invalid_host);
  }
  // The last number fills the bytes the earlier parts left: "1.2" is 1.0.0.2.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  // With three numbers the last may fill two bytes, so the limit is 2^16: "192.168.257" passes and
  // becomes 192.168.1.1. With four numbers the limit is 256.
  if (numbers.back() >= limit)
    return std::unexpected(ParseError::invalid_host);
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<uint32_t>(address));
}

using Ipv6Address = std::array<uint16_t, 8>;

// `compress` holds the index just after the slot that "::" itself takes; the pieces read from
// there on are moved to the end once the input is used up.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto c = [&]() -> int { return p < input.size() ? static_cast<unsigned char>(input[p]) : -1; };

  if (c() == ':') {
    if (p + 1 >= input.size() || input[p + 1] != ':')
      return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (c() != -1) {
    // Guards the writes to `address`: input left over after eight pieces is an error.
    if (piece_index == 8)
      return std::nullopt;
    // Each piece consumes the colon after it, so a colon here is the second one of a "::", which
    // may occur only once.
    if (c() == ':') {
      if (compress)
        return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + hex_value(c());
      ++p;
      ++length;
    }
    if (c() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0)
        return std::nullopt;
      // The digits were read as hex, so step back and read them again as decimal.
      p -= length;
      if (piece_index > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c()))
          return std::nullopt;
        while (is_ascii_digit(c())) {
          unsigned number = c() - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255)
            return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168, or 0xc0a8. The
        // index therefore moves on only after the second and fourth.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++p;
      // A single colon may not end the address: "1:" fails, while "1::" still has a colon to read
      // here.
      if (c() == -1)
        return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Swaps the pieces after "::" to the end, last one first, leaving zeros in between. For
    // "1::2", `compress` is 2 and piece_index 3, so one swap moves the 2 from slot 2 to slot 7.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, which "::" replaces.
std::optional<size_t> compressed_piece_index(const Ipv6Address& address) {
  std::optional<size_t> longest_index, found_index;
  // Starting at 1 means a lone zero piece is never compressed, and the strict comparisons keep the
  // first of equally long runs.
  size_t longest_size = 1, found_size = 0;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index)
        found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece is not closed inside the loop, so it is compared here.
  if (found_size > longest_size)
    return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out = "[";
  std::optional<size_t> compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0)
      continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a second completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      // Skips leading zeros but always prints the last digit, so a zero piece reads "0".
      if (digit != 0 || started || shift == 0) {
        out += kHexLower[digit];
        started = true;
      }
    }
    if (i != 7)
      out += ':';
  }
  out += ']';
  return out;
}

std::expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::invalid_host);
    }
  }
  return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

bool ends_in_a_number(std::string_view ascii_domain) {
  std::vector<std::string_view> parts = split_on_dots(ascii_domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    // Checked apart from the number parser because "09" is all digits yet not valid octal. It must
    // still count as a number, so that "a.09" fails as IPv4 and isn't accepted as a domain.
    bool all_digits = true;
    for (char c : last)
      all_digits = all_digits && is_ascii_digit(c);
    if (all_digits)
      return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2)
      return std::unexpected(ParseError::invalid_host);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::unexpected(ParseError::invalid_host);
    return serialize_ipv6(*address);
  }
  if (is_opaque)
    return parse_opaque_host(input);
  // Decoding can yield bytes that are not UTF-8, so they are repaired before the domain
  // conversion.
  std::string domain = percent_decode(input);
  if (!utf8::is_valid(domain))
    domain = utf8::make_valid(domain);
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain)
    return ascii_domain;
  if (ends_in_a_number(*ascii_domain))
    return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace toolkit::url::detail
