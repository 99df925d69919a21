#include "program/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/unique_fd.h"

namespace zelvar {

namespace {

std::unexpected<SmallFileError> refuse(SmallFileProblem problem, const std::filesystem::path& path,
                                       const std::string& why) {
  return std::unexpected(SmallFileError{problem, "cannot read " + path.string() + ": " + why});
}

}  // namespace

std::expected<std::string, SmallFileError> read_small_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes
  // nothing for a regular file. O_NOCTTY: a terminal device must not become ours.
  toolkit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    int error = errno;
    return refuse(error == ENOENT ? SmallFileProblem::Missing : SmallFileProblem::Unreadable, path,
                  std::strerror(error));
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0)
    return refuse(SmallFileProblem::Unreadable, path, std::strerror(errno));
  if (!S_ISREG(status.st_mode))
    return refuse(SmallFileProblem::NotRegular, path, "not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    return refuse(SmallFileProblem::TooLarge, path,
                  "larger than " + std::to_string(max_bytes) + " bytes");
  }

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd.get(), buffer, sizeof(buffer));
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return refuse(SmallFileProblem::Unreadable, path, std::strerror(errno));
    }
    // The file may have grown since fstat: the limit holds for what is actually read.
    if (static_cast<std::size_t>(got) > max_bytes - bytes.size()) {
      return refuse(SmallFileProblem::TooLarge, path,
                    "larger than " + std::to_string(max_bytes) + " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace zelvar
