// Minisign public keys and signatures, and the package check built on them.
//
// Input: NUL-separated fields: the public-key file in base64 (as the settings hold it), the
// signature file in base64 (as the manifest holds it), the version the server offers, then the
// package bytes (the rest of the input, NULs included). The seeds are real signatures made by
// minisign with a key made for these tests, so that mutations start from inputs that verify.
// Properties: nothing crashes on any key or signature; a package that verifies was signed by
// that key (the key ids agree, and changing one byte of the package breaks the signature);
// demanding a signed version never accepts what the lenient rule refuses.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "updates/signature.h"

namespace {

struct SignedPackage {
  std::string_view pubkey;
  std::string_view signature;
  std::string_view offered_version;
  std::span<const std::uint8_t> package;
};

SignedPackage split(const std::uint8_t* data, std::size_t size) {
  std::string_view parts[3];
  std::size_t start = 0;
  for (auto& part : parts) {
    std::size_t end = start;
    while (end < size && data[end] != 0)
      ++end;
    part = std::string_view(reinterpret_cast<const char*>(data) + start, end - start);
    start = end < size ? end + 1 : size;
  }
  return {parts[0], parts[1], parts[2], std::span(data + start, size - start)};
}

bool verifies(std::span<const std::uint8_t> package, const SignedPackage& input, bool strict) {
  return zelvar::verify_package(package, {.signature = input.signature,
                                          .pubkey = input.pubkey,
                                          .offered_version = input.offered_version,
                                          .require_signed_version = strict})
      .has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = split(data, size);
  auto key = zelvar::decode_public_key(input.pubkey);
  auto signature = zelvar::decode_signature(input.signature);
  if (signature) {
    bool strict =
        zelvar::check_signed_version(signature->trusted_comment, input.offered_version, true)
            .has_value();
    bool lenient =
        zelvar::check_signed_version(signature->trusted_comment, input.offered_version, false)
            .has_value();
    fuzz::check(lenient || !strict, "a version the strict rule accepts, the lenient rule accepts",
                signature->trusted_comment);
  }

  bool lenient = verifies(input.package, input, false);
  bool strict = verifies(input.package, input, true);
  fuzz::check(lenient || !strict, "a package the strict rule accepts, the lenient rule accepts");
  if (!lenient)
    return 0;
  fuzz::check(key && signature && key->key_id == signature->key_id,
              "a verified package names the key it was checked with");
  if (!input.package.empty()) {
    std::vector<std::uint8_t> changed(input.package.begin(), input.package.end());
    changed[changed.size() / 2] ^= 0x01;
    SignedPackage tampered = input;
    tampered.package = changed;
    fuzz::check(!verifies(changed, tampered, false), "changing one byte breaks the signature");
  }
  return 0;
}
