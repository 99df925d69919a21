#include "remote_pattern.h"

#include <string>

#include "toolkit/url.h"

namespace toolkit {

// FIXME: interim matcher for patterns of the form "<origin>/<path prefix>*" until the URL
// Pattern matcher lands; it compares the origin and the path prefix.
Result<AddressMatcher> compile_remote_pattern(std::string_view pattern) {
  std::string text(pattern);
  if (!text.ends_with("*"))
    return fail("pattern must end with '*'");
  text.pop_back();
  auto base = url::parse(text);
  if (!base)
    return fail("pattern does not parse as an address");
  return AddressMatcher([base = *base](std::string_view address) {
    auto page = url::parse(address);
    return page && !page->includes_credentials() && url::same_origin(*page, base) &&
           page->pathname().starts_with(base.pathname());
  });
}

}  // namespace toolkit
