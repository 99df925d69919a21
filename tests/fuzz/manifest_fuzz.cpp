// The update server's manifest: JSON text from the network, read into the release it offers.
//
// Input: the response body.
// Properties: nothing crashes on any body; an accepted manifest holds a version whose text
// reads back to it, a publication date that passes the date check, package addresses that
// are already serialised URLs, and each platform's entry is the one found under its key.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "toolkit/url.h"
#include "updates/manifest.h"
#include "updates/release_check.h"

namespace {

void check_package_address(const std::string& address) {
  auto parsed = toolkit::url::parse(address);
  fuzz::check(parsed.has_value() && parsed->href() == address,
              "a package address is kept as a serialised URL", address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zelvar::kManifestBodyLimit)
    return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // The date reader also sees the raw text, so that it is exercised without JSON around it.
  (void)zelvar::check_rfc3339(body);

  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return 0;
  auto manifest = zelvar::read_manifest(json);
  if (!manifest)
    return 0;

  auto version = toolkit::parse_version(manifest->version.to_string());
  fuzz::check(version && toolkit::same_version(*version, manifest->version),
              "the offered version reads back", manifest->version.to_string());
  if (manifest->pub_date) {
    fuzz::check(zelvar::check_rfc3339(*manifest->pub_date).has_value(),
                "an accepted publication date passes the date check", *manifest->pub_date);
  }
  if (manifest->platforms) {
    for (auto& [key, entry] : *manifest->platforms) {
      check_package_address(entry.url);
      auto found = zelvar::package_for_platform(*manifest, {key});
      fuzz::check(found && found->url == entry.url && found->signature == entry.signature,
                  "a platform's package is the one under its key", key);
    }
  } else {
    fuzz::check(manifest->url.has_value() && manifest->signature.has_value(),
                "a manifest without platforms has one package for all", body);
    check_package_address(*manifest->url);
    auto found = zelvar::package_for_platform(*manifest, {"linux-x86_64"});
    fuzz::check(found && found->url == *manifest->url, "the package for every platform is used",
                *manifest->url);
  }
  return 0;
}
