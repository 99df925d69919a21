#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "toolkit/error.h"
#include "toolkit/unique_fd.h"
#include "updates/signature.h"

namespace zelvar {

// A downloaded package on disk: a file without a name in the folder that holds the bundle, so
// that a package of any size costs no memory, lands on the file system that the installation
// unpacks to, and goes away with its descriptor, even when the program ends abruptly.
class PackageFile {
 public:
  // Creates the file in `folder`; nothing stays there under a name.
  [[nodiscard]] static toolkit::Result<PackageFile> create(const std::filesystem::path& folder);

  PackageFile(PackageFile&&) noexcept = default;
  PackageFile& operator=(PackageFile&&) noexcept = default;

  // Writes the next bytes at the end and adds them to the running digest.
  [[nodiscard]] toolkit::Result<void> append(std::span<const std::uint8_t> bytes);
  // The BLAKE2b-512 digest of everything appended; call once, after the last append.
  PackageDigest finish_digest();
  // The digest of the file as it is now on disk, read again from the start.
  [[nodiscard]] toolkit::Result<PackageDigest> read_digest() const;

  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  explicit PackageFile(toolkit::UniqueFd fd);

  toolkit::UniqueFd fd_;
  std::uint64_t size_ = 0;
  crypto_generichash_state digest_state_{};
};

// A read-only mapping of a whole package file, for the legacy signature form, which signs the
// file itself: the kernel pages it in as the verifier reads, and no copy is made.
class MappedPackage {
 public:
  [[nodiscard]] static toolkit::Result<MappedPackage> map(const PackageFile& file);
  MappedPackage(MappedPackage&& other) noexcept;
  MappedPackage& operator=(MappedPackage&&) = delete;
  ~MappedPackage();
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedPackage(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zelvar
