#pragma once

// URL parsing and serialisation as browsers do it (WHATWG URL Standard): the same input gives
// the same scheme, host, path, origin and href that a web page would see.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit::url {

enum class ParseError : uint8_t {
  missing_scheme,  // relative input without a usable base
  missing_host,    // special URL such as "https://" or "https://user@"
  invalid_host,    // forbidden code point, bad IPv4 / IPv6, IDNA failure
  invalid_port,    // non-digit or out of range
  invalid_base,    // the base string itself does not parse
};

[[nodiscard]] std::string_view to_string(ParseError error);

// A parsed URL. Every string is ASCII: non-ASCII input is percent-encoded or, in domains,
// converted to Punycode.
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;      // serialised: "example.org", "192.0.2.1", "[::1]", or ""
  std::optional<uint16_t> port;         // never the scheme's default port
  std::string path;                     // serialised: "/a/b" (list of segments) or an opaque path
  bool opaque_path = false;             // true for "mailto:x", "data:...", "javascript:..."
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // Serialisation, the same as the URL API's href.
  [[nodiscard]] std::string href(bool exclude_fragment = false) const;
  // Serialised origin: "https://example.org:8443", or "null" for an opaque origin.
  [[nodiscard]] std::string origin() const;

  // The URL API getters.
  [[nodiscard]] std::string protocol() const { return scheme + ":"; }  // "https:"
  [[nodiscard]] std::string host_string() const;  // hostname plus ":port" if any
  [[nodiscard]] std::string hostname() const { return host.value_or(""); }
  [[nodiscard]] std::string port_string() const;  // "" or decimal port
  [[nodiscard]] const std::string& pathname() const { return path; }
  [[nodiscard]] std::string search() const;  // "" or "?query"
  [[nodiscard]] std::string hash() const;    // "" or "#fragment"

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool includes_credentials() const { return !username.empty() || !password.empty(); }

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` (UTF-8; ill-formed sequences read as U+FFFD) against an optional base URL.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input,
                                                   const Url* base = nullptr);
// Parses `base` first; an unparsable base gives ParseError::invalid_base.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

// The host parser on its own: returns the serialised host. `is_opaque` selects the rules of
// non-special schemes (no IDNA, no IPv4).
[[nodiscard]] std::expected<std::string, ParseError> parse_host(std::string_view input,
                                                                bool is_opaque = false);

// A serialised host for people to read: the Punycode labels of a domain ("xn--bcher-kva.example")
// back in Unicode ("bücher.example"), through UTS #46 ToUnicode with the same settings as the
// parser's ToASCII. ASCII labels come back lower-cased, IP addresses unchanged. A name that
// ToUnicode finds an error in (a label that does not decode, or decodes to something the
// parser would refuse) comes back as given, lower-cased: what it returns always parses back to
// the same host.
[[nodiscard]] std::string domain_to_unicode(std::string_view domain);

// True when both URLs have tuple origins (scheme, host, port) and they are equal. URLs with an
// opaque origin (data:, mailto:, file:, ...) are never same-origin, not even with themselves.
[[nodiscard]] bool same_origin(const Url& a, const Url& b);

// 80 for http/ws, 443 for https/wss, 21 for ftp; nothing for other schemes (file included).
[[nodiscard]] std::optional<uint16_t> default_port(std::string_view scheme);
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

}  // namespace toolkit::url
