/*
 * Verifies a package against a minisign signature with libsodium and ties it to the version the
 * endpoint announced. verify_package takes the package's bytes and verify_package_digest a digest
 * computed beforehand; both hand verify_signed a callback that supplies the signed bytes.
 * verify_signed decodes key and signature, compares their key ids, checks the package signature,
 * then the global signature over the trusted comment. The version in that comment is read last,
 * because until then nothing has shown that the comment belongs to this signature.
 */
#include "updates/signature.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "toolkit/semver.h"
#include "updates/manifest.h"

namespace zelvar {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium_once() {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished, so none uses the library
  // half initialised.
  std::call_once(once, [] {
    int ready = sodium_init();
    (void)ready;  // it fails only without a source of randomness, which verifying never uses
  });
}

// Standard base64 with padding; nothing is skipped.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  // Four characters hold three bytes; the extra three leave room for an incomplete group and keep
  // the buffer from being empty. A 56-character key line gets 45 bytes, of which 42 are kept by
  // the resize below.
  out.resize(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at a foreign character and reports where
  // instead of failing. Comparing that position with the end of the text is what rejects trailing
  // spaces, line breaks or other leftovers.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(length);
  return true;
}

// Decodes one base64 line into exactly `size` bytes.
bool decode_line(std::string_view line, std::uint8_t* out, size_t size) {
  std::vector<std::uint8_t> bytes;
  // On a wrong length nothing is written to `out`, so callers need no clean-up.
  if (!decode_base64(line, bytes) || bytes.size() != size)
    return false;
  std::copy(bytes.begin(), bytes.end(), out);
  return true;
}

// The lines of a file's text, without their "\n" or "\r\n" endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": a final line break adds no empty line, but empty lines in
  // between are kept, and callers rely on fixed positions. The views point into `text`, which must
  // outlive them.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Key and signature arrive as base64 of a whole minisign file, whose data lines are base64
// themselves. This undoes the outer layer; decode_line does the inner one.
toolkit::Result<std::string> decode_file_text(std::string_view base64, const char* what) {
  std::vector<std::uint8_t> bytes;
  if (!decode_base64(base64, bytes))
    return toolkit::fail(std::string("Invalid base64 in the ") + what);
  return std::string(bytes.begin(), bytes.end());
}

bool is_algorithm(const std::array<std::uint8_t, 2>& algorithm, char first, char second) {
  return algorithm[0] == static_cast<std::uint8_t>(first) &&
         algorithm[1] == static_cast<std::uint8_t>(second);
}

}  // namespace

toolkit::Result<MinisignPublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_file_text(base64, "update public key");
  TOOLKIT_TRY(text);
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return toolkit::fail(std::string(kInvalidEncoding));
  // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key make 42.
  std::array<std::uint8_t, 42> raw{};
  if (!decode_line(lines[1], raw.data(), raw.size()))
    return toolkit::fail(std::string(kInvalidEncoding));
  // A key carries "Ed" whichever form the signature takes; the signature's own tag decides about
  // prehashing.
  if (raw[0] != 'E' || raw[1] != 'd')
    return toolkit::fail("Unexpected signature algorithm");
  MinisignPublicKey key;
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

toolkit::Result<MinisignSignature> decode_signature(std::string_view base64) {
  auto text = decode_file_text(base64, "update signature");
  TOOLKIT_TRY(text);
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the package signature, the trusted comment and the
  // global signature. Anything after them is ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return toolkit::fail(std::string(kInvalidEncoding));
  }
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  std::array<std::uint8_t, 74> raw{};
  MinisignSignature signature;
  if (!decode_line(lines[1], raw.data(), raw.size()) ||
      !decode_line(lines[3], signature.global_signature.data(), 64)) {
    return toolkit::fail(std::string(kInvalidEncoding));
  }
  std::copy_n(raw.begin(), 2, signature.algorithm.begin());
  std::copy_n(raw.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, signature.signature.begin());
  // The prefix is cut off because the global signature covers the comment's text without it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return signature;
}

toolkit::Result<void> check_signed_version(std::string_view trusted_comment,
                                           std::string_view offered_version,
                                           bool require_signed_version) {
  std::string_view rest = trusted_comment;
  // Walks the tab-separated fields; the first "version:" field decides, and later ones are not
  // read. With "file:a.tar.gz", a tab and "version:v1.4.0", the second round drops the 8
  // characters of "version:" and the "v", and compares 1.4.0 with the offer.
  for (;;) {
    size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      std::string_view signed_version = without_leading_v(field.substr(8));
      auto signed_parsed = toolkit::parse_version(signed_version);
      auto offered_parsed = toolkit::parse_version(offered_version);
      // If either side does not parse as a version, the two texts must match exactly.
      bool same = signed_parsed && offered_parsed
                      ? toolkit::same_version(*signed_parsed, *offered_parsed)
                      : signed_version == offered_version;
      if (same)
        return {};
      return toolkit::fail("The update was signed for version " + std::string(signed_version) +
                           " but the update endpoint announced version " +
                           std::string(offered_version) +
                           ". The endpoint response may have been tampered with to force "
                           "installing a different release.");
    }
    if (tab == std::string_view::npos)
      break;
    rest.remove_prefix(tab + 1);
  }
  // Reached only when no field names a version: that is an error under the strict setting and
  // accepted otherwise.
  if (require_signed_version)
    return toolkit::fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  return {};
}

PackageDigest package_digest(std::span<const std::uint8_t> package) {
  init_sodium_once();
  PackageDigest digest{};
  crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
  return digest;
}

namespace {

// Both forms: `signed_bytes` gives what the first signature covers, the file itself ("Ed") or
// its BLAKE2b-512 digest ("ED").
toolkit::Result<void> verify_signed(
    const SignatureCheck& check,
    const std::function<toolkit::Result<std::span<const std::uint8_t>>(bool prehashed)>&
        signed_bytes) {
  // Needed here as well as in package_digest, because a caller with a ready digest does not pass
  // through that function.
  init_sodium_once();
  auto key = decode_public_key(check.pubkey);
  TOOLKIT_TRY(key);
  auto signature = decode_signature(check.signature);
  TOOLKIT_TRY(signature);
  // The id merely picks out a mismatched key early, with a message of its own; the proof lies in
  // the signature checks below.
  if (key->key_id != signature->key_id)
    return toolkit::fail("The signature was created with a different key than the one provided");

  const auto& algorithm = signature->algorithm;
  // The tags differ only in the case of the second letter, and any other pair is refused.
  bool prehashed = is_algorithm(algorithm, 'E', 'D');
  if (!prehashed && !is_algorithm(algorithm, 'E', 'd'))
    return toolkit::fail("Unexpected signature algorithm");
  // Asked for only once the key, the signature and the tag have been accepted, so a mismatched key
  // costs no hashing or reading of the package. The result is a view, and what it points to must
  // last until the verification below.
  auto message = signed_bytes(prehashed);
  TOOLKIT_TRY(message);
  if (crypto_sign_verify_detached(signature->signature.data(), message->data(), message->size(),
                                  key->key.data()) != 0) {
    return toolkit::fail("The signature verification failed");
  }

  // The global signature covers the 64 signature bytes followed by the trusted comment. This binds
  // the comment to this one signature: a comment taken from another release, with another version
  // in it, fails the check.
  std::vector<std::uint8_t> global_message(signature->signature.begin(),
                                           signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return toolkit::fail("The signature verification failed");
  }
  return check_signed_version(signature->trusted_comment, check.offered_version,
                              check.require_signed_version);
}

}  // namespace

toolkit::Result<void> verify_package(std::span<const std::uint8_t> package,
                                     const SignatureCheck& check) {
  // Declared outside the callback because the returned span points into it and is read after the
  // callback has ended.
  PackageDigest digest{};
  return verify_signed(check,
                       [&](bool prehashed) -> toolkit::Result<std::span<const std::uint8_t>> {
                         if (!prehashed)
                           return package;
                         // The prehashed form signs the BLAKE2b-512 digest of the file, read in
                         // place.
                         digest = package_digest(package);
                         return std::span<const std::uint8_t>(digest);
                       });
}

toolkit::Result<void> verify_package_digest(const PackageDigest& digest,
                                            const WholePackage& whole_package,
                                            const SignatureCheck& check) {
  return verify_signed(check,
                       [&](bool prehashed) -> toolkit::Result<std::span<const std::uint8_t>> {
                         // `whole_package` is called for the "Ed" form alone, so a prehashed
                         // signature is checked without touching the package's bytes again. This
                         // relies on the caller's digest being that of the package it is about to
                         // install.
                         if (prehashed)
                           return std::span<const std::uint8_t>(digest);
                         return whole_package();
                       });
}

}  // namespace zelvar
