#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/private_lock.h"
#include "toolkit/error.h"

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
// remove_install_leftovers at the next start. Holds the bundle's lock (see lock_bundle, in
// `lock_folder`) throughout. A failure after the exchange puts the old bundle back.
[[nodiscard]] toolkit::Result<void> install_package(
    std::span<const std::uint8_t> package, const std::filesystem::path& bundle,
    const std::filesystem::path& lock_folder,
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
    const std::filesystem::path& lock_folder, const Installation& installation,
    const InstallSystemCalls& calls = real_install_system_calls());

// The start of the names of the temporary folders and files beside the bundle.
std::string install_leftover_prefix();

// The temporary folders beside the bundle: the previous bundle of a finished installation, or
// what an interrupted one left. Look only while holding the bundle's lock.
std::vector<std::filesystem::path> find_install_leftovers(const std::filesystem::path& bundle);
void remove_install_leftovers(const std::vector<std::filesystem::path>& leftovers);

// Whoever changes what lies beside the bundle (an installation, the trial record, a roll-back,
// the removal of leftovers) holds this lock, so that two processes never remove a temporary
// folder that the other is filling or swapping in. It is a lock file in this user's private
// `lock_folder` (see private_lock.h), named after the bundle's canonical path: a lock on the
// bundle's folder itself could be held for ever by anyone who may open that folder. Waits as
// long as it takes, or at most `limit`.
[[nodiscard]] toolkit::Result<FileLock> lock_bundle(
    const std::filesystem::path& bundle, const std::filesystem::path& lock_folder,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace zelvar
