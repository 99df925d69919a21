/*
 * Replaces a file by writing a temporary one beside it, flushing it and renaming it over the
 * target, so that whoever opens the path finds the old contents or all of the new. A failure up to
 * the rename leaves the target as it was and removes the temporary file.
 */
#include "program/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "toolkit/unique_fd.h"

namespace zelvar {

namespace {

// Reads errno, so call it before anything else that could change it.
std::string describe(const std::string& operation, const std::filesystem::path& path) {
  return "cannot " + operation + " " + path.string() + ": " + std::strerror(errno);
}

// A name no other writer in this folder uses at the same moment.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter = 0;
  // The process id separates processes, the counter the calls within one: "a.txt" in process 42
  // first gives "a.txt.tmp-42-0".
  auto name = path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
              std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // May take fewer bytes than asked; the loop goes on with the rest.
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

toolkit::Result<void> write_and_rename(const std::filesystem::path& temporary,
                                       const std::filesystem::path& path, toolkit::UniqueFd fd,
                                       std::string_view contents) {
  if (!write_all(fd.get(), contents))
    return toolkit::fail(describe("write", temporary));
  // Must precede the rename, or a crash could leave the final name on incomplete data.
  if (fsync(fd.get()) != 0)
    return toolkit::fail(describe("flush", temporary));
  if (!fd.close())
    return toolkit::fail(describe("close", temporary));
  if (rename(temporary.c_str(), path.c_str()) != 0)
    return toolkit::fail(describe("replace", path));
  return {};
}

}  // namespace

toolkit::Result<void> replace_file_atomically(const std::filesystem::path& path,
                                              std::string_view contents) {
  auto temporary = temporary_name(path);
  // O_EXCL fails on a name that already exists instead of writing into that file. The umask
  // narrows 0666; the replaced file's mode is not carried over.
  toolkit::UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd)
    return toolkit::fail(describe("create", temporary));
  auto written = write_and_rename(temporary, path, std::move(fd), contents);
  if (!written) {
    (void)unlink(temporary.c_str());  // best effort: the error above is what matters
    return written;
  }
  // The rename itself reaches the disk with the folder's entry; a failure here still leaves
  // a complete file, old or new.
  toolkit::UniqueFd folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder)
    (void)fsync(folder.get());
  return {};
}

}  // namespace zelvar
