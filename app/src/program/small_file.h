#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace zelvar {

// Why a small file could not be read. Callers that start with defaults treat every kind the
// same; the kinds are there for the ones that tell "no file yet" from "a bad file".
enum class SmallFileProblem {
  Missing,     // nothing at the path
  NotRegular,  // a folder, a FIFO, a device (a link to /dev/zero), a socket
  TooLarge,    // more bytes than the caller accepts
  Unreadable,  // opening or reading failed otherwise (permissions, I/O error)
};

struct SmallFileError {
  SmallFileProblem problem;
  std::string message;  // names the path and what went wrong
};

// Reads a settings file that the program keeps for itself: only a regular file (a symbolic link
// is followed to one) of at most `max_bytes`. Anything else is refused before a byte is read,
// so a FIFO cannot stall start-up and a device cannot fill memory. A file that grows past the
// limit while it is read is refused too.
[[nodiscard]] std::expected<std::string, SmallFileError> read_small_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zelvar
