#pragma once

// URL patterns as the web platform's URLPattern understands them (URL Pattern Standard):
// "https://app.zelvar.app/*", "http{s}?://:sub.example.org/items/:id(\\d+)", ... Each of the
// eight URL components gets its own pattern, compiled to a regular expression.
//
// Each component's regular expression is matched with RE2, in time linear in the address and
// without recursion, so no address or pattern can stall or crash the matcher. RE2 has no
// lookaround and no backreferences, so regexp groups using them are refused when the pattern is
// created, and so are named groups and, with ignoreCase, class set operations ("[\\w--\\d]").
// Fixed text, ":name" groups, "*" and the modifiers are unaffected.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/url.h"

namespace re2 {
class RE2;
}

namespace toolkit::url {

// The components of a pattern (when creating) or of a URL (when matching). An absent
// component is not given: a pattern then matches anything there (or inherits from base_url),
// an input takes it from base_url or leaves it empty.
struct UrlPatternInit {
  std::optional<std::string> protocol;  // "https", a trailing ':' is ignored
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;  // a leading '?' is ignored
  std::optional<std::string> hash;    // a leading '#' is ignored
  std::optional<std::string> base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;  // applies to pathname, search and hash
};

struct UrlPatternComponent {
  std::string pattern;  // the normalised pattern string, as URLPattern's getters return it
  // Compiled once, never changed, and shared by copies of the pattern (one RE2 object may match
  // on several threads at once).
  std::shared_ptr<const re2::RE2> regex;
  std::vector<std::string> group_names;  // one per capturing group of `regex`
  // Per group: written "(...)?" without prefix or suffix. JavaScript never lets such a group
  // match the empty string (it skips the group instead), so an empty match there has no value.
  std::vector<bool> group_skips_empty;
  bool has_regexp_groups = false;
};

struct UrlPattern {
  UrlPatternComponent protocol;
  UrlPatternComponent username;
  UrlPatternComponent password;
  UrlPatternComponent hostname;
  UrlPatternComponent port;
  UrlPatternComponent pathname;
  UrlPatternComponent search;
  UrlPatternComponent hash;
};

struct UrlPatternComponentResult {
  std::string input;  // the component of the matched URL
  // Group names and values in pattern order; no value when an optional group did not match.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// From a constructor string such as "https://example.com/books/:id". Without `base_url` the
// string must start with a protocol; with one it may be relative ("/books/*", "?q=*").
[[nodiscard]] std::expected<UrlPattern, Error> create_url_pattern(
    std::string_view pattern, std::optional<std::string_view> base_url = std::nullopt,
    UrlPatternOptions options = {});
// From separate components; absent ones match anything unless inherited from init.base_url.
[[nodiscard]] std::expected<UrlPattern, Error> create_url_pattern(const UrlPatternInit& init,
                                                                  UrlPatternOptions options = {});

// Matches a URL string (relative to `base_url` if given), a parsed URL, or components.
// An unparsable input does not match.
[[nodiscard]] std::optional<UrlPatternResult> exec(
    const UrlPattern& pattern, std::string_view url,
    std::optional<std::string_view> base_url = std::nullopt);
[[nodiscard]] std::optional<UrlPatternResult> exec(const UrlPattern& pattern, const Url& url);
[[nodiscard]] std::optional<UrlPatternResult> exec(const UrlPattern& pattern,
                                                   const UrlPatternInit& input);

[[nodiscard]] bool test(const UrlPattern& pattern, std::string_view url,
                        std::optional<std::string_view> base_url = std::nullopt);
[[nodiscard]] bool test(const UrlPattern& pattern, const Url& url);
[[nodiscard]] bool test(const UrlPattern& pattern, const UrlPatternInit& input);

// True when some component uses a custom regular expression group "(...)".
[[nodiscard]] bool has_regexp_groups(const UrlPattern& pattern);

// Reads an address pattern of the permission configuration: a constructor string with a
// protocol, completed so that a missing or empty query or fragment matches any, and a
// missing, empty or "/" path matches any path. "https://app.zelvar.app" thus allows every page
// of that origin (and only that origin: no other port, scheme or host).
[[nodiscard]] std::expected<UrlPattern, Error> parse_remote_pattern(std::string_view pattern);

}  // namespace toolkit::url
