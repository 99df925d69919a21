/*
 * Implements the public URL operations on top of the state machine. The parse functions first make
 * the input valid UTF-8, as the parser requires, and then hand it over. The accessors rebuild
 * strings from the stored components, which are already encoded, so they just add delimiters.
 * Origins are compared as scheme, host and port, and URLs without such a tuple have an opaque
 * origin.
 */
#include "toolkit/url.h"

#include "host.h"
#include "parser.h"
#include "text.h"
#include "toolkit/utf8.h"

namespace toolkit::url {

std::string_view to_string(ParseError error) {
  switch (error) {
    case ParseError::missing_scheme:
      return "relative URL without a base";
    case ParseError::missing_host:
      return "missing host";
    case ParseError::invalid_host:
      return "invalid host";
    case ParseError::invalid_port:
      return "invalid port";
    case ParseError::invalid_base:
      return "invalid base URL";
  }
  return "invalid URL";
}

// "file" is special but has no default port, so it yields nothing, like an unknown scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without this "web+demo:/.//not-a-host/" would reparse with "not-a-host" as its host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::host_string() const {
  if (!host)
    return "";
  if (!port)
    return *host;
  return detail::concat({*host, ":", std::to_string(*port)});
}

std::string Url::port_string() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::search() const {
  return query && !query->empty() ? detail::concat({"?", *query}) : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? detail::concat({"#", *fragment}) : std::string();
}

namespace {

struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  friend bool operator==(const TupleOrigin&, const TupleOrigin&) = default;
};

// The origin as a (scheme, host, port) tuple; nothing for an opaque origin.
std::optional<TupleOrigin> tuple_origin(const Url& url) {
  if (url.scheme == "blob") {
    // A blob URL belongs to the origin of the http(s) document that created it.
    auto inner = detail::parse_new(url.path, nullptr);
    // Since the inner URL must be http or https, the recursion below goes one level deep at most.
    if (!inner || (inner->scheme != "http" && inner->scheme != "https"))
      return std::nullopt;
    return tuple_origin(*inner);
  }
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
      url.scheme == "ftp") {
    return TupleOrigin{url.scheme, url.host.value_or(""), url.port};
  }
  return std::nullopt;  // file: and every non-special scheme
}

}  // namespace

std::string Url::origin() const {
  auto tuple = tuple_origin(*this);
  // Opaque origins serialise to the text "null". Use same_origin() for comparisons, since two
  // unrelated opaque origins share this text.
  if (!tuple)
    return "null";
  std::string port = tuple->port ? std::to_string(*tuple->port) : "";
  return detail::concat({tuple->scheme, "://", tuple->host, port.empty() ? "" : ":", port});
}

bool same_origin(const Url& a, const Url& b) {
  auto origin_a = tuple_origin(a);
  auto origin_b = tuple_origin(b);
  // An opaque origin matches nothing, so a file URL is not even same-origin with itself.
  return origin_a && origin_b && *origin_a == *origin_b;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  if (utf8::is_valid(input))
    return detail::parse_new(input, base);
  // The repaired copy is a temporary that lives until parse_new() returns.
  return detail::parse_new(utf8::make_valid(input), base);
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base)
    return std::unexpected(ParseError::invalid_base);
  return parse(input, &*parsed_base);
}

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (utf8::is_valid(input))
    return detail::parse_host(input, is_opaque);
  return detail::parse_host(utf8::make_valid(input), is_opaque);
}

}  // namespace toolkit::url
