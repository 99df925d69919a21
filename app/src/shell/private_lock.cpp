/*
 * Takes an exclusive flock on a file inside a folder closed to other users. private_lock_folder
 * chooses and prepares the folder; lock_file then opens the file, checks it and waits for the
 * lock. The lock belongs to the open descriptor, so it lasts as long as the FileLock that owns it.
 * It is advisory and holds back only processes that also ask for it.
 */
#include "shell/private_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "launcher/unix_socket.h"
#include "program/user_folders.h"

namespace zelvar {

namespace fs = std::filesystem;

namespace {

// How often a bounded wait tries the lock again.
constexpr std::chrono::milliseconds kRetryInterval{10};

std::string system_error_text(int error) {
  return std::strerror(error);
}

// Makes `folder` a folder of this user that nobody else may enter.
toolkit::Result<void> make_private_folder(const fs::path& folder) {
  // An existing entry is accepted for now; the checks below decide whether it will do.
  if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
    return toolkit::fail("cannot create " + folder.string() + ": " + system_error_text(errno));
  struct stat status {};
  // lstat, so that a link to a folder is refused and not followed.
  if (lstat(folder.c_str(), &status) != 0)
    return toolkit::fail("cannot read " + folder.string() + ": " + system_error_text(errno));
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid())
    return toolkit::fail(folder.string() + " is not a folder of this user");
  // For example, 0755 is reduced to 0700, while a folder already at 0700 is left alone.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(folder.c_str(), S_IRWXU) != 0)
    return toolkit::fail("cannot make " + folder.string() +
                         " private: " + system_error_text(errno));
  return {};
}

}  // namespace

toolkit::Result<fs::path> private_lock_folder(std::string_view identifier) {
  fs::path folder;
  if (auto runtime = private_runtime_folder()) {
    folder = fs::path(*runtime) / identifier;
  } else {
    auto config = user_config_folder();
    TOOLKIT_TRY(config);
    std::error_code error;
    // The error is not examined: if the parent is still missing, the mkdir in make_private_folder
    // fails and reports it.
    fs::create_directories(*config, error);  // the parent may be missing on a first start
    folder = *config / identifier;
  }
  TOOLKIT_TRY(make_private_folder(folder));
  return folder;
}

toolkit::Result<FileLock> lock_file(const fs::path& path,
                                    std::optional<std::chrono::milliseconds> limit) {
  // O_CLOEXEC keeps a program started later from inheriting the descriptor and holding the lock
  // on.
  toolkit::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return toolkit::fail("cannot open " + path.string() + ": " + system_error_text(errno));
  struct stat status {};
  // Checks the opened file and not the path, so what is checked is what gets locked.
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid())
    return toolkit::fail(path.string() + " is not a file of this user");
  auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                        : std::chrono::steady_clock::time_point::max();
  // flock has no timeout, so a bounded wait polls without blocking and an unbounded one sleeps in
  // the kernel.
  int operation = limit ? LOCK_EX | LOCK_NB : LOCK_EX;
  while (flock(fd.get(), operation) != 0) {
    // Saved at once, before another call can change it.
    int error = errno;
    if (error == EINTR)
      continue;
    if (error != EWOULDBLOCK)
      return toolkit::fail("cannot lock " + path.string() + ": " + system_error_text(error));
    // Tested after an attempt, so a limit of zero still tries once. With 25 ms the tries come at
    // about 0, 10, 20 and 30 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= deadline)
      return toolkit::fail(path.string() + " is held by another process of this user");
    std::this_thread::sleep_for(kRetryInterval);
  }
  return FileLock(std::move(fd));
}

}  // namespace zelvar
