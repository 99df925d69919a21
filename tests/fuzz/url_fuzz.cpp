// The URL parser, on addresses from pages, links, the configuration and the update server.
//
// Input: the address, then optionally a NUL byte and a base address.
// Properties: an address that parses serialises to text that parses again to the same address,
// with the same origin, and serialises to the same text again.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "toolkit/url.h"

namespace {

using toolkit::url::Url;

void check_round_trip(const Url& url) {
  std::string href = url.href();
  auto again = toolkit::url::parse(href);
  fuzz::check(again.has_value(), "the serialised address parses again", href);
  fuzz::check(*again == url, "the serialised address parses to the same address",
              href + " became " + again->href());
  fuzz::check(again->href() == href, "serialising is stable", href + " became " + again->href());
  fuzz::check(again->origin() == url.origin(), "the origin survives serialising",
              url.origin() + " became " + again->origin());
  fuzz::check(toolkit::url::same_origin(url, *again) == (url.origin() != "null"),
              "an address is same-origin with its own serialisation exactly when its origin is "
              "a tuple",
              href);
  // The URL API's getters read every part; none may fail on a parsed address.
  std::string parts = url.protocol() + url.host_string() + url.hostname() + url.port_string() +
                      url.pathname() + url.search() + url.hash() + url.href(true);
  (void)parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::fields(data, size);
  std::optional<Url> base;
  if (parts.size() > 1) {
    if (auto parsed = toolkit::url::parse(parts[1])) {
      check_round_trip(*parsed);
      base = std::move(*parsed);
    }
  }
  auto url = toolkit::url::parse(parts[0], base ? &*base : nullptr);
  if (url)
    check_round_trip(*url);
  return 0;
}
