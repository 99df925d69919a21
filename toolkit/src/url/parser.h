#pragma once

// The basic URL parser, shared by url::parse and the URL Pattern canonicalisation, which runs
// single states over a prepared URL (the way the URL API setters do).

#include <expected>
#include <optional>
#include <string_view>

#include "toolkit/url.h"

namespace toolkit::url::detail {

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Parses `input` (well-formed UTF-8) into a new URL.
std::expected<Url, ParseError> parse_new(std::string_view input, const Url* base);

// Runs the parser from `state` over `input`, modifying `url` in place. Fails where a setter
// would reject the value; `url` may then be partly modified.
std::expected<void, ParseError> parse_with_state_override(std::string_view input, Url& url,
                                                          State state);

}  // namespace toolkit::url::detail
