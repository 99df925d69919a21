#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/error.h"
#include "toolkit/semver.h"
#include "updates/http.h"
#include "updates/settings.h"

namespace zelvar {

// What one check needs besides the settings.
struct CheckEnvironment {
  toolkit::Version current_version;
  std::string user_agent;
  std::string target;
  std::string arch;
  std::string bundle_type;
  std::vector<std::string> platform_keys;
  TransferOptions transfer;
};

// A newer version offered by the update server, with what the download and the installation
// of its package need.
struct UpdateDescriptor {
  std::string version;  // canonical text, without a leading "v"
  std::string current_version;
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_manifest;
  std::string user_agent;
  TransferOptions transfer;
  bool require_signed_version = false;
  std::string pubkey;
};

// Manifest bodies larger than this fail the request.
inline constexpr std::size_t kManifestBodyLimit = 1024 * 1024;

// The endpoint with its template variables filled in, parsed as a URL.
[[nodiscard]] toolkit::Result<std::string> endpoint_url(const std::string& endpoint,
                                                        const CheckEnvironment& environment);

// Whether `offered` counts as an update of `current` under the downgrade rule.
bool is_update(const toolkit::Version& offered, const toolkit::Version& current,
               bool allow_downgrades);

// Asks the endpoints in turn: an error, nothing newer (nullopt), or the offered update.
[[nodiscard]] toolkit::Result<std::optional<UpdateDescriptor>> check_for_release(
    const UpdaterSettings& settings, const CheckEnvironment& environment);

}  // namespace zelvar
