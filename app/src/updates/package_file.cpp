/*
 * Keeps a package in a temporary file that has no name on disk, and hashes the bytes as they are
 * appended. finish_digest gives the hash of what was handed to append, while read_digest computes
 * it anew from what the file holds, so the two can be compared. MappedPackage offers the file's
 * content as read-only memory.
 */
#include "updates/package_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "updates/install.h"

namespace zelvar {

namespace {

std::string system_error_text() {
  return std::strerror(errno);
}

}  // namespace

// An unkeyed hash of the greatest length; read_digest must start with the same parameters or equal
// content would give different digests.
PackageFile::PackageFile(toolkit::UniqueFd fd) : fd_(std::move(fd)) {
  crypto_generichash_init(&digest_state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

toolkit::Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  // Must precede the constructor, which already uses the library. A repeated call returns 1, so
  // only a negative result is a failure.
  if (sodium_init() < 0)
    return toolkit::fail("cannot start hashing the package");
  // Named like the installation's temporary folders, so that the next start removes the name
  // if the program ends between these two steps.
  std::string pattern = (folder / (install_leftover_prefix() + "XXXXXX")).string();
  // mkostemp writes the chosen name over the X's in `pattern`, which is how unlink below knows it.
  toolkit::UniqueFd fd(mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd)
    return toolkit::fail("cannot create the package file in " + folder.string() + ": " +
                         system_error_text());
  // Gone already (removed as a leftover by another start) is fine: the file lives on through
  // the descriptor either way.
  (void)unlink(pattern.c_str());
  return PackageFile(std::move(fd));
}

// The whole chunk is hashed before it is written, so after a failure the digest and the file may
// disagree and the package must be given up.
toolkit::Result<void> PackageFile::append(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&digest_state_, bytes.data(), bytes.size());
  while (!bytes.empty()) {
    // A write may take only part: of 65536 bytes with 40000 written, the next round offers the
    // remaining 25536.
    ssize_t written = write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return toolkit::fail("cannot write the package: " + system_error_text());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Ends the running hash: call it once, after the last append.
PackageDigest PackageFile::finish_digest() {
  PackageDigest digest{};
  crypto_generichash_final(&digest_state_, digest.data(), digest.size());
  return digest;
}

toolkit::Result<PackageDigest> PackageFile::read_digest() const {
  crypto_generichash_state state{};
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    // pread leaves the descriptor's own position alone, so this reading does not move where append
    // writes next.
    ssize_t read = pread(fd_.get(), buffer.data(), buffer.size(), offset);
    if (read < 0) {
      if (errno == EINTR)
        continue;
      return toolkit::fail("cannot read the package: " + system_error_text());
    }
    if (read == 0)
      break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(read));
    offset += read;
  }
  PackageDigest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

toolkit::Result<MappedPackage> MappedPackage::map(const PackageFile& file) {
  // mmap refuses a length of 0, so an empty file becomes a null pointer with size 0.
  if (file.size() == 0)
    return MappedPackage(nullptr, 0);
  void* data = mmap(nullptr, file.size(), PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (data == MAP_FAILED)
    return toolkit::fail("cannot read the package: " + system_error_text());
  return MappedPackage(static_cast<const std::uint8_t*>(data), file.size());
}

// The source is left null, so only one of the two objects unmaps the memory.
MappedPackage::MappedPackage(MappedPackage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedPackage::~MappedPackage() {
  if (data_)
    (void)munmap(const_cast<std::uint8_t*>(data_), size_);  // an unmapping cannot fail here
}

}  // namespace zelvar
