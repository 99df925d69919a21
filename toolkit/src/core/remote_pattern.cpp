/*
 * Parses an address pattern once and wraps it in a reusable test.
 */
#include "remote_pattern.h"

#include <memory>

#include "toolkit/url_pattern.h"

namespace toolkit {

Result<AddressMatcher> compile_remote_pattern(std::string_view pattern) {
  auto compiled = url::parse_remote_pattern(pattern);
  TOOLKIT_TRY(compiled);
  // Copies of the returned std::function share this one parsed pattern.
  auto shared = std::make_shared<const url::UrlPattern>(std::move(*compiled));
  return AddressMatcher([shared](std::string_view address) { return url::test(*shared, address); });
}

}  // namespace toolkit
