#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// The installed application on Linux is a bundle: a folder named "Zelvar" holding the running
// "bin/zelvar". Returns that folder for the canonical executable path, or an error when the
// program does not run from a bundle (a system-wide install such as /usr/bin/zelvar).
[[nodiscard]] toolkit::Result<std::filesystem::path> bundle_of(const std::string& executable);

// The system calls whose failures decide how an installation ends, so that a test can make them
// fail on purpose. Each returns 0 or sets errno and returns -1.
struct InstallSystemCalls {
  // Exchanges two paths in one step (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // Flushes a folder's entries to disk (fsync).
  std::function<int(int fd)> flush_folder;
};
const InstallSystemCalls& real_install_system_calls();

// Replaces the bundle with the package, a gzip tar whose single top folder (any name) is the
// new bundle. The package is unpacked into a temporary folder beside the bundle, flushed to
// disk and exchanged with the bundle in one rename, so the bundle path always holds a complete
// bundle, old or new. The old one is left beside it under a temporary name, for
// remove_install_leftovers at the next start.
// A failure after the exchange puts the old bundle back.
[[nodiscard]] toolkit::Result<void> install_package(
    std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
    const InstallSystemCalls& calls = real_install_system_calls());

// The temporary folders beside the bundle: the previous bundle of a finished installation, or
// what an interrupted one left.
std::vector<std::filesystem::path> find_install_leftovers(const std::filesystem::path& bundle);
void remove_install_leftovers(const std::vector<std::filesystem::path>& leftovers);

}  // namespace zelvar
