#pragma once

// Pieces of the URL Pattern implementation shared between its source files.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/url_pattern.h"
#include "url_pattern_parts.h"

namespace toolkit::url::detail {

// Encoding callbacks: canonicalise a piece of fixed pattern text the way the URL parser would
// canonicalise that component.
std::expected<std::string, Error> canonicalize_protocol(std::string_view value);
std::expected<std::string, Error> canonicalize_username(std::string_view value);
std::expected<std::string, Error> canonicalize_password(std::string_view value);
std::expected<std::string, Error> canonicalize_hostname(std::string_view value);
std::expected<std::string, Error> canonicalize_ipv6_hostname(std::string_view value);
std::expected<std::string, Error> canonicalize_port(std::string_view value);
std::expected<std::string, Error> canonicalize_pathname(std::string_view value);
std::expected<std::string, Error> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, Error> canonicalize_search(std::string_view value);
std::expected<std::string, Error> canonicalize_hash(std::string_view value);

// Whether an init describes a pattern (values are pattern strings, kept as written) or a URL to
// match (values are canonicalised).
enum class InitType { pattern, url };

// Resolves `init` against its base URL and canonicalises it. Components absent from both start
// from `defaults`.
std::expected<UrlPatternInit, Error> process_init(const UrlPatternInit& init, InitType type,
                                                  const UrlPatternInit& defaults);

// Splits a constructor string ("https://example.com/:id?q=*") into components.
std::expected<UrlPatternInit, Error> parse_constructor_string(std::string_view input);

std::expected<UrlPatternComponent, Error> compile_component(std::string_view input,
                                                            EncodingCallback encode,
                                                            const PatternOptions& options);
bool protocol_component_matches_special_scheme(const UrlPatternComponent& protocol);

}  // namespace toolkit::url::detail
