#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

// Locks that only this user's processes can take. A lock on a file or folder that others may
// open (the folder that holds a shared bundle, /opt, a readable home) can be held for ever by any
// local user; a lock file in a folder nobody else may enter cannot.

// This user's folder for the program's lock files: <runtime folder>/<identifier> when the
// runtime folder ($XDG_RUNTIME_DIR) is private, otherwise the program's own configuration folder
// (<config>/<identifier>). Created 0700 when missing; an existing one must be a folder of this
// user, and is made private when it is not.
[[nodiscard]] toolkit::Result<std::filesystem::path> private_lock_folder(
    std::string_view identifier);

// An exclusive lock (flock) on a lock file, released when the object goes.
class FileLock {
 public:
  explicit FileLock(toolkit::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  toolkit::UniqueFd fd_;  // closing it releases the lock
};

// Takes the lock on the file at `path` (created 0600 when missing; a link or a file of another
// user is refused). Waits as long as it takes, or at most `limit` when one is given: the lock's
// holder is one of this user's own processes, and a start must not wait on it for ever.
[[nodiscard]] toolkit::Result<FileLock> lock_file(
    const std::filesystem::path& path,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace zelvar
