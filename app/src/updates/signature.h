#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace zelvar {

// A minisign public key: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: the algorithm ("Ed" over the file, "ED" over its BLAKE2b-512
// digest), the key id, the signature, the trusted comment and the global signature over the
// signature followed by the trusted comment.
struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Both take the base64 encoding of the whole file text, as the settings and the manifest hold it.
[[nodiscard]] toolkit::Result<MinisignPublicKey> decode_public_key(std::string_view base64);
[[nodiscard]] toolkit::Result<MinisignSignature> decode_signature(std::string_view base64);

// What a package must satisfy before it is stored or installed.
struct SignatureCheck {
  std::string_view signature;        // base64 of the signature file
  std::string_view pubkey;           // base64 of the public-key file
  std::string_view offered_version;  // canonical text
  bool require_signed_version = false;
};

// Verifies the package against the key, then the version the signature names, if any.
[[nodiscard]] toolkit::Result<void> verify_package(std::span<const std::uint8_t> package,
                                                   const SignatureCheck& check);

// The BLAKE2b-512 digest that a prehashed signature covers.
using PackageDigest = std::array<std::uint8_t, 64>;
PackageDigest package_digest(std::span<const std::uint8_t> package);

// The same check for a package known by its digest, so that it need not be in memory. Only the
// legacy form signs the whole file: for it `whole_package` is asked for the bytes.
using WholePackage = std::function<toolkit::Result<std::span<const std::uint8_t>>()>;
[[nodiscard]] toolkit::Result<void> verify_package_digest(const PackageDigest& digest,
                                                          const WholePackage& whole_package,
                                                          const SignatureCheck& check);

// The signed-version rule on its own: the "version:" field of the trusted comment must name
// the offered version.
[[nodiscard]] toolkit::Result<void> check_signed_version(std::string_view trusted_comment,
                                                         std::string_view offered_version,
                                                         bool require_signed_version);

}  // namespace zelvar
