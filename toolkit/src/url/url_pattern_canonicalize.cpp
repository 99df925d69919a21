// Canonicalisation of pattern text and URL components for URL patterns, done by running the
// URL parser over a dummy URL, the way the URL API setters would.

#include "parser.h"
#include "percent_encoding.h"
#include "text.h"
#include "url_pattern_internal.h"

namespace toolkit::url::detail {

namespace {

Url dummy_url() {
  static const Url dummy = parse_new("https://dummy.invalid/", nullptr).value();
  return dummy;
}

std::unexpected<Error> invalid(std::string_view component, std::string_view value) {
  return std::unexpected(Error{concat({"invalid ", component, " in pattern: '", value, "'"})});
}

std::expected<std::string, Error> canonicalize_port_for(std::string_view value,
                                                        std::string_view protocol) {
  if (value.empty())
    return std::string();
  Url url = dummy_url();
  url.scheme = protocol;  // lets the parser drop the protocol's default port
  if (!parse_with_state_override(value, url, State::port))
    return invalid("port", value);
  return url.port_string();
}

std::string process_base_url_string(std::string_view input, InitType type) {
  return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty())
    return false;
  if (input[0] == '/')
    return true;
  if (type == InitType::url || input.size() < 2)
    return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string without_leading(std::string_view value, char c) {
  if (!value.empty() && value.front() == c)
    value.remove_prefix(1);
  return std::string(value);
}

std::expected<std::string, Error> process_pathname(const std::string& pathname,
                                                   std::string_view protocol, InitType type) {
  if (type == InitType::pattern)
    return pathname;
  if (protocol.empty() || is_special_scheme(protocol))
    return canonicalize_pathname(pathname);
  return canonicalize_opaque_pathname(pathname);
}

// Fills `result` from the base URL, for each component that `init` leaves to it. A component
// is inherited only when init gives no earlier, less specific component.
void inherit_from_base(const UrlPatternInit& init, const Url& base, InitType type,
                       UrlPatternInit& result) {
  bool has_protocol = init.protocol.has_value();
  bool has_hostname = init.hostname.has_value();
  bool has_port = init.port.has_value();
  bool has_username = init.username.has_value();
  bool has_pathname = init.pathname.has_value();
  bool has_search = init.search.has_value();
  if (!has_protocol)
    result.protocol = process_base_url_string(base.scheme, type);
  // Credentials come from the base only when matching, never into a pattern.
  if (type != InitType::pattern && !has_protocol && !has_hostname && !has_port && !has_username) {
    result.username = process_base_url_string(base.username, type);
    if (!init.password)
      result.password = process_base_url_string(base.password, type);
  }
  if (has_protocol || has_hostname)
    return;
  result.hostname = process_base_url_string(base.host.value_or(""), type);
  if (has_port)
    return;
  result.port = base.port_string();
  if (has_pathname)
    return;
  result.pathname = process_base_url_string(base.path, type);
  if (has_search)
    return;
  result.search = process_base_url_string(base.query.value_or(""), type);
  if (init.hash)
    return;
  result.hash = process_base_url_string(base.fragment.value_or(""), type);
}

}  // namespace

std::expected<std::string, Error> canonicalize_protocol(std::string_view value) {
  if (value.empty())
    return std::string();
  auto url = parse_new(std::string(value) + "://dummy.invalid/", nullptr);
  if (!url)
    return invalid("protocol", value);
  return url->scheme;
}

std::expected<std::string, Error> canonicalize_username(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, Error> canonicalize_password(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, Error> canonicalize_hostname(std::string_view value) {
  if (value.empty())
    return std::string();
  Url url = dummy_url();
  if (!parse_with_state_override(value, url, State::hostname))
    return invalid("hostname", value);
  return url.host.value_or("");
}

std::expected<std::string, Error> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return invalid("IPv6 hostname", value);
    }
    result += ascii_lower(c);
  }
  return result;
}

std::expected<std::string, Error> canonicalize_port(std::string_view value) {
  return canonicalize_port_for(value, "");
}

std::expected<std::string, Error> canonicalize_pathname(std::string_view value) {
  if (value.empty())
    return std::string();
  // The path start state would add a leading '/'; a "/-" of our own (removed again below)
  // keeps relative pieces such as "foo" or ".." from being changed by it.
  bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  Url url = dummy_url();
  url.path.clear();
  (void)parse_with_state_override(modified, url, State::path_start);
  return leading_slash ? url.path : url.path.substr(std::min<size_t>(2, url.path.size()));
}

std::expected<std::string, Error> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty())
    return std::string();
  Url url = dummy_url();
  url.path.clear();
  url.opaque_path = true;
  if (!parse_with_state_override(value, url, State::opaque_path)) {
    return invalid("pathname", value);
  }
  return url.path;
}

std::expected<std::string, Error> canonicalize_search(std::string_view value) {
  if (value.empty())
    return std::string();
  Url url = dummy_url();
  url.query = "";
  (void)parse_with_state_override(value, url, State::query);
  return url.query.value_or("");
}

std::expected<std::string, Error> canonicalize_hash(std::string_view value) {
  if (value.empty())
    return std::string();
  Url url = dummy_url();
  url.fragment = "";
  (void)parse_with_state_override(value, url, State::fragment);
  return url.fragment.value_or("");
}

std::expected<UrlPatternInit, Error> process_init(const UrlPatternInit& init, InitType type,
                                                  const UrlPatternInit& defaults) {
  UrlPatternInit result = defaults;
  result.base_url.reset();
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    if (!parsed)
      return std::unexpected(Error{concat({"invalid base URL '", *init.base_url, "'"})});
    base = std::move(*parsed);
    inherit_from_base(init, *base, type, result);
  }
  auto process = [&](const std::optional<std::string>& value, std::optional<std::string>& out,
                     auto canonicalize) -> std::expected<void, Error> {
    if (!value)
      return {};
    if (type == InitType::pattern) {
      out = *value;
      return {};
    }
    auto canonical = canonicalize(*value);
    TOOLKIT_TRY(canonical);
    out = std::move(*canonical);
    return {};
  };
  std::optional<std::string> protocol = init.protocol;
  if (protocol && protocol->ends_with(':'))
    protocol->pop_back();
  TOOLKIT_TRY(process(protocol, result.protocol, canonicalize_protocol));
  TOOLKIT_TRY(process(init.username, result.username, canonicalize_username));
  TOOLKIT_TRY(process(init.password, result.password, canonicalize_password));
  TOOLKIT_TRY(process(init.hostname, result.hostname, canonicalize_hostname));
  std::string protocol_string = result.protocol.value_or("");
  if (init.port) {
    if (type == InitType::pattern) {
      result.port = *init.port;
    } else {
      auto port = canonicalize_port_for(*init.port, protocol_string);
      TOOLKIT_TRY(port);
      result.port = std::move(*port);
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->opaque_path && !is_absolute_pathname(pathname, type)) {
      // Relative to the base URL's directory, like a relative URL.
      std::string base_path = process_base_url_string(base->path, type);
      size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        pathname = base_path.substr(0, slash + 1) + pathname;
    }
    auto processed = process_pathname(pathname, protocol_string, type);
    TOOLKIT_TRY(processed);
    result.pathname = std::move(*processed);
  }
  std::optional<std::string> search, hash;
  if (init.search)
    search = without_leading(*init.search, '?');
  if (init.hash)
    hash = without_leading(*init.hash, '#');
  TOOLKIT_TRY(process(search, result.search, canonicalize_search));
  TOOLKIT_TRY(process(hash, result.hash, canonicalize_hash));
  return result;
}

}  // namespace toolkit::url::detail
