// URL patterns: the constructor string, the separate components, and the permission form that
// the grants use; each compiled, then matched against an address.
//
// Input: one byte choosing the form ('s' constructor string, 'c' components, 'p' permission
// form; upper case for the ignore-case option), then NUL-separated fields:
//   s: pattern, address, [base address]
//   c: one byte whose bits 0-7 say which of the eight components are given, then protocol,
//      username, password, hostname, port, pathname, search, hash, base address (used when
//      not empty), address
//   p: pattern, address
// Properties: nothing crashes or runs away (a slow input is a finding, like a crash); the
// normalised component patterns compile again, and after that to themselves; matching a text
// and matching its parsed address agree.

#include <array>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "toolkit/url_pattern.h"

namespace {

namespace url = toolkit::url;

// Real patterns are short and the grants' addresses rarely long; longer inputs only make each
// run slower (tests/fuzz/run passes the same limit as -max_len).
constexpr std::size_t kMaxInput = 1024;

std::array<const url::UrlPatternComponent*, 8> components_of(const url::UrlPattern& pattern) {
  return {&pattern.protocol, &pattern.username, &pattern.password, &pattern.hostname,
          &pattern.port,     &pattern.pathname, &pattern.search,   &pattern.hash};
}

// Given as separate components, a protocol loses one trailing ':', a search one leading '?' and
// a hash one leading '#' (so that "https:", "?q" and "#top" may be written as in an address).
// A pattern such as the hash "##x", which a constructor string can produce, therefore goes back
// with that separator added.
std::string with_separator_kept(const std::string& pattern, char separator) {
  if (separator == ':')
    return pattern.ends_with(':') ? pattern + ':' : pattern;
  return pattern.starts_with(separator) ? separator + pattern : pattern;
}

// The standard's pattern text escapes no bracket, and reads a hostname as an IPv6 address only
// from two characters on: a hostname `\[` comes back as `[`, which is then an invalid name. It
// goes back escaped, as it was written.
std::string hostname_as_written(const std::string& pattern) {
  return pattern == "[" ? "\\[" : pattern;
}

// The component patterns as the getters give them, compiled again with the same options.
url::UrlPattern compile_normalised_form(const url::UrlPattern& pattern,
                                        url::UrlPatternOptions options) {
  auto parts = components_of(pattern);
  url::UrlPatternInit init{
      .protocol = with_separator_kept(parts[0]->pattern, ':'),
      .username = parts[1]->pattern,
      .password = parts[2]->pattern,
      .hostname = hostname_as_written(parts[3]->pattern),
      .port = parts[4]->pattern,
      .pathname = parts[5]->pattern,
      .search = with_separator_kept(parts[6]->pattern, '?'),
      .hash = with_separator_kept(parts[7]->pattern, '#'),
  };
  auto again = url::create_url_pattern(init, options);
  std::string shown;
  for (auto* part : parts)
    shown += " [" + part->pattern + "]";
  fuzz::check(again.has_value(), "the normalised component patterns compile again",
              shown + (again ? "" : ": " + again.error().message));
  return std::move(*again);
}

// One normalisation may still change a pattern, as the standard's own rules do: a port
// pattern "80 " keeps its canonical "80" beside "http", whereas "80" given directly is the
// default port and becomes "". A second normalisation must change nothing.
void check_normalised_form(const url::UrlPattern& pattern, url::UrlPatternOptions options) {
  auto once = compile_normalised_form(pattern, options);
  auto twice = compile_normalised_form(once, options);
  auto once_parts = components_of(once);
  auto twice_parts = components_of(twice);
  for (std::size_t i = 0; i < once_parts.size(); ++i) {
    fuzz::check(twice_parts[i]->pattern == once_parts[i]->pattern,
                "a normalised component pattern normalises to itself",
                once_parts[i]->pattern + " became " + twice_parts[i]->pattern);
  }
}

void check_matching(const url::UrlPattern& pattern, std::string_view address,
                    std::optional<std::string_view> base) {
  auto by_text = url::exec(pattern, address, base);
  fuzz::check(by_text.has_value() == url::test(pattern, address, base),
              "exec and test agree on an address", address);
  if (base)
    return;
  if (auto parsed = url::parse(address)) {
    fuzz::check(url::test(pattern, *parsed) == by_text.has_value(),
                "matching an address and its parsed form agree", address);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput)
    return 0;
  char form = static_cast<char>(data[0]);
  url::UrlPatternOptions options{.ignore_case = form >= 'A' && form <= 'Z'};
  switch (form | 0x20) {
    case 's': {
      auto parts = fuzz::fields(data + 1, size - 1);
      std::optional<std::string_view> base;
      if (parts.size() > 2)
        base = parts[2];
      auto pattern = url::create_url_pattern(parts[0], base, options);
      if (!pattern)
        return 0;
      check_normalised_form(*pattern, options);
      check_matching(*pattern, fuzz::field(parts, 1), base);
      return 0;
    }
    case 'c': {
      if (size < 2)
        return 0;
      std::uint8_t given = data[1];
      auto parts = fuzz::fields(data + 2, size - 2);
      std::array<std::optional<std::string>, 8> values;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (given & (1u << i))
          values[i] = std::string(fuzz::field(parts, i));
      }
      url::UrlPatternInit init{.protocol = values[0],
                               .username = values[1],
                               .password = values[2],
                               .hostname = values[3],
                               .port = values[4],
                               .pathname = values[5],
                               .search = values[6],
                               .hash = values[7]};
      if (auto base = fuzz::field(parts, 8); !base.empty())
        init.base_url = std::string(base);
      auto pattern = url::create_url_pattern(init, options);
      if (!pattern)
        return 0;
      check_normalised_form(*pattern, options);
      check_matching(*pattern, fuzz::field(parts, 9), std::nullopt);
      return 0;
    }
    case 'p': {
      auto parts = fuzz::fields(data + 1, size - 1);
      auto pattern = url::parse_remote_pattern(parts[0]);
      if (!pattern)
        return 0;
      check_normalised_form(*pattern, {});
      check_matching(*pattern, fuzz::field(parts, 1), std::nullopt);
      return 0;
    }
    default:
      return 0;
  }
}
