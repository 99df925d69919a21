#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/error.h"

namespace zelvar {

// How the Windows installer packages run; kept for the configuration's sake, unused on Linux.
struct WindowsInstallerSettings {
  std::string install_mode = "passive";
  std::vector<std::string> installer_args;
};

// The "updater" object of the configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // serialised URLs, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  WindowsInstallerSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// Reads the settings; each key is accepted in its camelCase and its hyphenated spelling.
// Fails on a missing "pubkey", a value of the wrong type or an endpoint that is not a URL.
[[nodiscard]] toolkit::Result<UpdaterSettings> read_updater_settings(const nlohmann::json& json);

// The start-up rule: unless insecure transport is allowed, every endpoint must be https.
[[nodiscard]] toolkit::Result<void> check_endpoints_are_secure(const UpdaterSettings& settings);

}  // namespace zelvar
