#pragma once

#include <cstdint>
#include <filesystem>

#include "toolkit/error.h"
#include "updates/package_file.h"
#include "updates/release_check.h"

namespace zelvar {

// Packages larger than this fail the download.
inline constexpr std::uint64_t kPackageBodyLimit = std::uint64_t{2} * 1024 * 1024 * 1024;

// Streams the package into a file in `folder` (the folder that holds the bundle), hashing it on
// the way, and checks its signature.
[[nodiscard]] toolkit::Result<PackageFile> download_package(
    const UpdateDescriptor& update, const std::filesystem::path& folder,
    std::uint64_t body_limit = kPackageBodyLimit);

// The signature check of a package against the descriptor it came with; `digest` is the
// package's BLAKE2b-512 digest.
[[nodiscard]] toolkit::Result<void> verify_update_package(const UpdateDescriptor& update,
                                                          const PackageFile& package,
                                                          const PackageDigest& digest);

}  // namespace zelvar
