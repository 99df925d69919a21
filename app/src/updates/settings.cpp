/*
 * Reads the "updater" object into UpdaterSettings and checks that its endpoints use https.
 * read_updater_settings stops at the first problem and returns its text; optional keys that are
 * absent keep the defaults of the structs. Keys with two spellings go through find_key, which
 * read_flag and read_windows share. check_endpoints_are_secure is a separate step that works on
 * the finished settings, because it needs both the endpoints and the flag that lifts the rule.
 */
#include "updates/settings.h"

#include "toolkit/url.h"

namespace zelvar {

namespace {

using nlohmann::json;

// The value under `name` or its hyphenated spelling, or null when neither is there.
toolkit::Result<const json*> find_key(const json& object, const std::string& name,
                                      const std::string& hyphenated) {
  auto camel = object.find(name);
  auto other = object.find(hyphenated);
  // Giving both spellings is an error even when the values agree, so neither silently wins. The
  // last condition keeps a key whose two spellings are identical from counting as its own
  // duplicate.
  if (camel != object.end() && other != object.end() && name != hyphenated)
    return toolkit::fail("duplicate field `" + name + "` (also given as `" + hyphenated + "`)");
  // The pointer refers into `object`, so it is valid only while that object lives unchanged.
  if (camel != object.end())
    return &*camel;
  if (other != object.end())
    return &*other;
  return nullptr;
}

toolkit::Result<void> read_flag(const json& object, const std::string& name,
                                const std::string& hyphenated, bool& flag) {
  auto value = find_key(object, name, hyphenated);
  TOOLKIT_TRY(value);
  // An absent key leaves `flag` at its default. An explicit JSON null is present, and fails the
  // type test below.
  if (!*value)
    return {};
  if (!(*value)->is_boolean())
    return toolkit::fail("invalid type for `" + name + "`: expected a boolean");
  flag = (*value)->get<bool>();
  return {};
}

toolkit::Result<WindowsInstallerSettings> read_windows(const json& object) {
  WindowsInstallerSettings windows;
  if (!object.is_object())
    return toolkit::fail("invalid type for `windows`: expected an object");
  auto mode = find_key(object, "installMode", "install-mode");
  TOOLKIT_TRY(mode);
  if (*mode) {
    const json& value = **mode;
    // The comparison is exact, so "basicui" is refused.
    if (!value.is_string() || (value != "passive" && value != "basicUi" && value != "quiet"))
      return toolkit::fail("invalid value for `installMode`: expected passive, basicUi or quiet");
    windows.install_mode = value.get<std::string>();
  }
  auto args = find_key(object, "installerArgs", "installer-args");
  TOOLKIT_TRY(args);
  if (*args) {
    if (!(*args)->is_array())
      return toolkit::fail("invalid type for `installerArgs`: expected an array of strings");
    for (auto& arg : **args) {
      if (!arg.is_string())
        return toolkit::fail("invalid type for `installerArgs`: expected an array of strings");
      windows.installer_args.push_back(arg.get<std::string>());
    }
  }
  return windows;
}

}  // namespace

toolkit::Result<UpdaterSettings> read_updater_settings(const json& object) {
  if (!object.is_object())
    return toolkit::fail("invalid type for `updater`: expected an object");
  UpdaterSettings settings;

  // A missing list is accepted here and leaves no endpoints; check_for_release is what reports
  // that.
  if (auto endpoints = object.find("endpoints"); endpoints != object.end()) {
    if (!endpoints->is_array())
      return toolkit::fail("invalid type for `endpoints`: expected an array of URLs");
    for (auto& endpoint : *endpoints) {
      if (!endpoint.is_string())
        return toolkit::fail("invalid type for `endpoints`: expected an array of URLs");
      auto text = endpoint.get<std::string>();
      auto url = toolkit::url::parse(text);
      if (!url) {
        return toolkit::fail("invalid endpoint URL '" + text +
                             "': " + std::string(toolkit::url::to_string(url.error())));
      }
      // Keeps the parser's serialised form rather than the configured text. The https test
      // compares against this form, and endpoint_url expects template braces to be possibly
      // percent-encoded in it.
      settings.endpoints.push_back(url->href());
    }
  }

  // Presence and type are all that is checked here; the contents are decoded by decode_public_key
  // when a package is verified.
  auto pubkey = object.find("pubkey");
  if (pubkey == object.end())
    return toolkit::fail("missing field `pubkey` in the updater settings");
  if (!pubkey->is_string())
    return toolkit::fail("invalid type for `pubkey`: expected a string");
  settings.pubkey = pubkey->get<std::string>();

  if (auto windows = object.find("windows"); windows != object.end()) {
    auto read = read_windows(*windows);
    TOOLKIT_TRY(read);
    settings.windows = std::move(*read);
  }

  struct Flag {
    const char* name;
    const char* hyphenated;
    bool* value;
  };
  // Each entry points at a member of the local `settings`, and the loop writes through that
  // pointer, so `settings` must stay in place until the loop has ended. A new switch needs one
  // more entry here.
  Flag flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &settings.dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &settings.dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &settings.dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &settings.require_signed_version},
      {"allowDowngrades", "allow-downgrades", &settings.allow_downgrades},
  };
  for (auto& flag : flags) {
    TOOLKIT_TRY(read_flag(object, flag.name, flag.hyphenated, *flag.value));
  }
  return settings;
}

toolkit::Result<void> check_endpoints_are_secure(const UpdaterSettings& settings) {
  if (settings.dangerous_insecure_transport_protocol)
    return {};
  // An empty list passes, since there is no endpoint to object to.
  for (auto& endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https:"))
      return toolkit::fail(
          "The configured updater endpoint must use a secure protocol like `https`.");
  }
  return {};
}

}  // namespace zelvar
