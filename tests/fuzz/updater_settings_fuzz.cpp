// The "updater" settings of the configuration, and the endpoint addresses made from them.
//
// Input: the settings object as JSON text.
// Properties: nothing crashes on any value; accepted endpoints are serialised URLs; when the
// transport rule passes without the insecure-transport setting, every endpoint is https, and
// filling in an endpoint's template variables keeps its scheme.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "toolkit/url.h"
#include "updates/release_check.h"
#include "updates/settings.h"

namespace {

std::string scheme_of(const std::string& address) {
  auto parsed = toolkit::url::parse(address);
  return parsed ? parsed->scheme : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return 0;
  auto settings = zelvar::read_updater_settings(json);
  if (!settings)
    return 0;

  bool secure = zelvar::check_endpoints_are_secure(*settings).has_value();
  zelvar::CheckEnvironment environment{
      .current_version = {.major = 1, .minor = 0, .patch = 1, .pre = "beta.2", .build = "7"},
      .target = "linux",
      .arch = "x86_64",
      .bundle_type = "appimage",
  };
  for (auto& endpoint : settings->endpoints) {
    auto parsed = toolkit::url::parse(endpoint);
    fuzz::check(parsed && parsed->href() == endpoint, "an endpoint is kept as a serialised URL",
                endpoint);
    if (secure && !settings->dangerous_insecure_transport_protocol)
      fuzz::check(parsed->scheme == "https", "the transport rule lets only https through",
                  endpoint);
    if (auto filled = zelvar::endpoint_url(endpoint, environment)) {
      fuzz::check(scheme_of(*filled) == parsed->scheme,
                  "filling in the template variables keeps the scheme",
                  endpoint + " became " + *filled);
    }
  }
  return 0;
}
