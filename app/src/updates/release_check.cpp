/*
 * Asks the configured update endpoints for a release and boils the answers down to an error,
 * nothing to install, or a filled UpdateDescriptor. check_for_release expands each endpoint with
 * endpoint_url, fetches it and reads a manifest until one endpoint settles the matter; is_update
 * then compares versions, and after that the package for this platform is picked. The signature,
 * public key and transfer options are just carried along in the descriptor, so that the later
 * download and verification do not need the settings.
 */
#include "updates/release_check.h"

#include "toolkit/text.h"
#include "toolkit/url.h"
#include "updates/manifest.h"

namespace zelvar {

namespace {

// Percent-encodes control characters, DEL, "+" and every non-ASCII byte.
std::string encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    // Build metadata makes "+" common here, and many servers read a bare "+" in a query as a
    // space: 1.2.0+5 becomes 1.2.0%2B5, since "+" is 0x2B. The loop variable is unsigned so that
    // bytes above 0x7f pass this test and index kHex correctly.
    if (c < 0x20 || c >= 0x7f || c == '+') {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

// The JSON parser's own text, without its exception-kind prefix.
toolkit::Result<nlohmann::json> parse_json(const std::vector<std::uint8_t>& body) {
  try {
    return nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& error) {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
      if (auto end = text.find("] "); end != std::string::npos)
        text.erase(0, end + 2);
    }
    return toolkit::fail(text);
  }
}

}  // namespace

toolkit::Result<std::string> endpoint_url(const std::string& endpoint,
                                          const CheckEnvironment& environment) {
  std::string text = endpoint;
  std::string version = encode_version(environment.current_version.to_string());
  // The settings reader stores endpoints as serialised URLs, in which braces may have been
  // percent-encoded, so both spellings of each variable are replaced.
  for (auto [open, close] :
       {std::pair<std::string_view, std::string_view>{"%7B%7B", "%7D%7D"}, {"{{", "}}"}}) {
    toolkit::replace_all(text, std::string(open) + "current_version" + std::string(close), version);
    toolkit::replace_all(text, std::string(open) + "target" + std::string(close),
                         environment.target);
    toolkit::replace_all(text, std::string(open) + "arch" + std::string(close), environment.arch);
    toolkit::replace_all(text, std::string(open) + "bundle_type" + std::string(close),
                         environment.bundle_type);
  }
  // Parsed again after the substitution, because the inserted values can make a valid template
  // invalid.
  auto url = toolkit::url::parse(text);
  if (!url) {
    return toolkit::fail("invalid endpoint URL '" + text +
                         "': " + std::string(toolkit::url::to_string(url.error())));
  }
  return url->href();
}

bool is_update(const toolkit::Version& offered, const toolkit::Version& current,
               bool allow_downgrades) {
  // With downgrades allowed, any different version counts: 1.9.0 is then an update of 2.0.0, which
  // the ordering test below would refuse.
  if (allow_downgrades)
    return !toolkit::same_version(offered, current);
  return std::is_gt(toolkit::compare_versions_with_build(offered, current));
}

toolkit::Result<std::optional<UpdateDescriptor>> check_for_release(
    const UpdaterSettings& settings, const CheckEnvironment& environment) {
  if (settings.endpoints.empty())
    return toolkit::fail("Updater does not have any endpoints set.");

  std::optional<toolkit::Error> last_error;
  std::optional<Manifest> manifest;
  nlohmann::json raw;
  for (auto& endpoint : settings.endpoints) {
    auto url = endpoint_url(endpoint, environment);
    // An endpoint that cannot be expanded ends the whole check; the next one is not tried.
    TOOLKIT_TRY(url);
    auto response = http_get({.url = *url,
                              .accept = "application/json",
                              .user_agent = environment.user_agent,
                              .transfer = environment.transfer,
                              .body_limit = kManifestBodyLimit});
    if (!response) {
      last_error = response.error();
      continue;
    }
    // "No content" is a final answer: later endpoints are not asked, and errors from earlier ones
    // are dropped.
    if (response->status == 204)
      return std::nullopt;
    // No error is recorded for such a status. If every endpoint answers 404, the general message
    // after the loop is returned; if one of them failed to connect, that error is.
    if (response->status < 200 || response->status > 299)
      continue;
    auto json = parse_json(response->body);
    // A body that is not JSON ends the check, while JSON that is not a valid manifest lets the
    // next endpoint try.
    TOOLKIT_TRY(json);
    auto read = read_manifest(*json);
    if (!read) {
      last_error = read.error();
      continue;
    }
    // Without this, a failure of an earlier endpoint would be returned below although this one
    // succeeded.
    last_error.reset();
    manifest = std::move(*read);
    raw = std::move(*json);
    break;
  }
  if (last_error)
    return std::unexpected(*last_error);
  if (!manifest)
    return toolkit::fail("Could not fetch a valid release JSON from the remote");

  // Decided before any platform entry is looked at: a manifest that offers the running
  // version needs no entry for this platform.
  if (!is_update(manifest->version, environment.current_version, settings.allow_downgrades))
    return std::nullopt;

  auto package = package_for_platform(*manifest, environment.platform_keys);
  TOOLKIT_TRY(package);
  return UpdateDescriptor{
      .version = manifest->version.to_string(),
      .current_version = environment.current_version.to_string(),
      .pub_date = manifest->pub_date,
      .notes = manifest->notes,
      .download_url = std::move(package->url),
      .signature = std::move(package->signature),
      .raw_manifest = std::move(raw),
      .user_agent = environment.user_agent,
      .transfer = environment.transfer,
      .require_signed_version = settings.require_signed_version,
      .pubkey = settings.pubkey,
  };
}

}  // namespace zelvar
