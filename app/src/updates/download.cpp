/*
 * Fetches an update package into a file and returns it only after its signature check has passed.
 * Each chunk goes from http_get straight into the PackageFile, so the body is never gathered in
 * the response; the finished digest is then checked against the descriptor's signature and key.
 */
#include "updates/download.h"

#include "updates/signature.h"

namespace zelvar {

toolkit::Result<void> verify_update_package(const UpdateDescriptor& update,
                                            const PackageFile& package,
                                            const PackageDigest& digest) {
  // Declared outside the lambda so that the mapping outlives the call: the returned span views its
  // bytes while verify_package_digest runs. The file is mapped only if that check calls
  // whole_package.
  std::optional<MappedPackage> mapped;
  auto whole_package = [&]() -> toolkit::Result<std::span<const std::uint8_t>> {
    auto mapping = MappedPackage::map(package);
    TOOLKIT_TRY(mapping);
    mapped.emplace(std::move(*mapping));
    return mapped->bytes();
  };
  return verify_package_digest(digest, whole_package,
                               {.signature = update.signature,
                                .pubkey = update.pubkey,
                                .offered_version = update.version,
                                .require_signed_version = update.require_signed_version});
}

toolkit::Result<PackageFile> download_package(const UpdateDescriptor& update,
                                              const std::filesystem::path& folder,
                                              std::uint64_t body_limit) {
  auto package = PackageFile::create(folder);
  TOOLKIT_TRY(package);
  auto response = http_get({.url = update.download_url,
                            .accept = "application/octet-stream",
                            .user_agent = update.user_agent,
                            .transfer = update.transfer,
                            .body_limit = static_cast<std::size_t>(body_limit),
                            .write_body = [&package](std::span<const std::uint8_t> chunk) {
                              return package->append(chunk);
                            }});
  TOOLKIT_TRY(response);
  // http_get returns a status such as 404 as a response, not an error, and leaves its body unread:
  // nothing was appended, and "404 Not Found" ends the message.
  if (response->status < 200 || response->status > 299)
    return toolkit::fail("Download request failed with status: " + status_text(response->status));
  TOOLKIT_TRY(verify_update_package(update, *package, package->finish_digest()));
  return std::move(*package);
}

}  // namespace zelvar
