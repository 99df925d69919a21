#pragma once

#include <unistd.h>

#include <utility>

namespace toolkit {

// Owns one file descriptor and closes it once. close() is never retried: on Linux the
// descriptor is gone even when close reports EINTR.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and reports whether the close succeeded (a failed close of a written file
  // can mean the data never reached the disk).
  [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  void reset() {
    if (fd_ >= 0) {
      // Nothing useful can be done about a failed close of a descriptor being dropped.
      (void)::close(std::exchange(fd_, -1));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace toolkit
