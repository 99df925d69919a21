#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/error.h"
#include "updates/release_check.h"

namespace zelvar {

// Packages larger than this fail the download.
inline constexpr std::size_t kPackageBodyLimit = std::size_t{2} * 1024 * 1024 * 1024;

// Fetches the whole package into memory and checks its signature; nothing touches the disk.
[[nodiscard]] toolkit::Result<std::vector<std::uint8_t>> download_package(
    const UpdateDescriptor& update, std::size_t body_limit = kPackageBodyLimit);

// The signature check of a package against the descriptor it came with.
[[nodiscard]] toolkit::Result<void> verify_update_package(const UpdateDescriptor& update,
                                                          std::span<const std::uint8_t> package);

}  // namespace zelvar
