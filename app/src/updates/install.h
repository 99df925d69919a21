#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

class PackageFile;

// The installed application on Linux is a bundle: a folder named "Zelvar" holding the running
// "bin/zelvar". Returns that folder for the canonical executable path, or an error when the
// program does not run from a bundle (a system-wide install such as /usr/bin/zelvar).
[[nodiscard]] toolkit::Result<std::filesystem::path> bundle_of(const std::string& executable);

// What the user is told when the copy at `executable` is not the program's to update: "Zelvar
// installé dans <executable> se met à jour par le gestionnaire de paquets du système, pas de
// lui-même".
std::string managed_by_system_text(const std::string& executable);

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
// remove_install_leftovers at the next start. Holds the bundle folder's lock throughout.
// A failure after the exchange puts the old bundle back.
[[nodiscard]] toolkit::Result<void> install_package(
    std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
    const InstallSystemCalls& calls = real_install_system_calls());

// The versions an installation goes from and to.
struct Installation {
  std::string version;
  std::string previous_version;
};

// The same from a downloaded package file, for the program: the previous bundle is kept and
// named in the trial record beside the bundle, so that it comes back if the new version cannot
// start (see trial.h).
[[nodiscard]] toolkit::Result<void> install_package_file(
    const PackageFile& package, const std::filesystem::path& bundle,
    const Installation& installation,
    const InstallSystemCalls& calls = real_install_system_calls());

// The start of the names of the temporary folders and files beside the bundle.
std::string install_leftover_prefix();

// The temporary folders beside the bundle: the previous bundle of a finished installation, or
// what an interrupted one left. Look only while holding the bundle folder's lock.
std::vector<std::filesystem::path> find_install_leftovers(const std::filesystem::path& bundle);
void remove_install_leftovers(const std::vector<std::filesystem::path>& leftovers);

// An exclusive lock (flock) on the folder that holds the bundle, held by whoever changes what is
// in it (an installation, a roll-back, the removal of leftovers), so that two processes never
// remove a temporary folder that the other is filling or swapping in. The folder itself is
// locked rather than a lock file beside it: nothing is left behind, and a bundle moved with
// its folder stays covered.
class BundleFolderLock {
 public:
  explicit BundleFolderLock(toolkit::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  toolkit::UniqueFd fd_;  // closing it releases the lock
};
[[nodiscard]] toolkit::Result<BundleFolderLock> lock_bundle_folder(
    const std::filesystem::path& bundle);

}  // namespace zelvar
