#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/error.h"
#include "toolkit/semver.h"

namespace zelvar {

// Where one platform's package is and how it was signed.
struct PackageEntry {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// The update server's answer, as far as the program reads it.
struct Manifest {
  toolkit::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  // Either the per-platform entries, or one package for every platform.
  std::optional<std::map<std::string, PackageEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads "version" (or "name", leading "v"s removed), "notes", "pub_date", "platforms" or the
// top-level "url" and "signature". Unknown keys are ignored.
[[nodiscard]] toolkit::Result<Manifest> read_manifest(const nlohmann::json& json);

// Picks the package for the first key present in "platforms", or the top-level one when the
// manifest has no "platforms".
[[nodiscard]] toolkit::Result<PackageEntry> package_for_platform(
    const Manifest& manifest, const std::vector<std::string>& keys);

// Checks an RFC 3339 date-time ("2024-05-01T10:00:00Z", "...+02:00", fractions allowed).
[[nodiscard]] toolkit::Result<void> check_rfc3339(std::string_view text);

// The version text with every leading "v" removed.
std::string_view without_leading_v(std::string_view text);

}  // namespace zelvar
