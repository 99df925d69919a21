#include "updates/download.h"

#include "updates/signature.h"

namespace zelvar {

toolkit::Result<void> verify_update_package(const UpdateDescriptor& update,
                                            std::span<const std::uint8_t> package) {
  return verify_package(package, {.signature = update.signature,
                                  .pubkey = update.pubkey,
                                  .offered_version = update.version,
                                  .require_signed_version = update.require_signed_version});
}

toolkit::Result<std::vector<std::uint8_t>> download_package(const UpdateDescriptor& update,
                                                            std::size_t body_limit) {
  auto response = http_get({.url = update.download_url,
                            .accept = "application/octet-stream",
                            .user_agent = update.user_agent,
                            .transfer = update.transfer,
                            .body_limit = body_limit});
  if (!response)
    return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return toolkit::fail("Download request failed with status: " + status_text(response->status));
  if (auto verified = verify_update_package(update, response->body); !verified)
    return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace zelvar
