#pragma once

// Host parsing and serialisation: domains, IPv4, IPv6 and opaque hosts.

#include <expected>
#include <string>
#include <string_view>

#include "toolkit/url.h"

namespace toolkit::url::detail {

// Parses a host from well-formed UTF-8 and returns its serialisation ("" is the empty host,
// possible only when `is_opaque`).
std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with the URL parser's non-strict rules: ASCII input is only lower-cased,
// other input goes through UTS #46 ToASCII. Fails on an empty result or a forbidden domain
// code point.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain_utf8);

bool is_forbidden_host_code_point(int c);
bool is_forbidden_domain_code_point(int c);
// True when the last label of `ascii_domain` (ignoring one trailing dot) is decimal, or a hex
// number with a "0x" prefix: then the host must be an IPv4 address.
bool ends_in_a_number(std::string_view ascii_domain);

}  // namespace toolkit::url::detail
