/*
 * Signs a package with generated minisign keys and checks which signatures, package bytes and
 * version claims verification accepts. The fixture makes the keys and the package once; the tests
 * sign that package themselves and alter copies of its bytes or of the decoded signature file,
 * which is then encoded again and verified. Refusals are compared by message, which tells the
 * different checks apart.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <sstream>

#include "update_test_support.h"
#include "updates/signature.h"

namespace zelvar {
namespace {

using testing::MinisignKey;
using testing::TempDir;

// One key pair and one package for every case; each case changes one thing.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist first, because both keys and the package are given paths in it;
    // `other` keeps the second key pair apart from the first.
    folder_ = new TempDir();
    key_ = new MinisignKey(folder_->path());
    other_key_ = new MinisignKey(folder_->path() / "other");
    package_path_ = folder_->path() / "package.tar.gz";
    testing::write_file(package_path_, std::string(100000, 'z') + "end");
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete folder_;
  }

  static std::vector<std::uint8_t> package() { return testing::read_bytes(package_path_); }

  static toolkit::Result<void> verify(const std::vector<std::uint8_t>& bytes,
                                      const std::string& signature,
                                      const std::string& offered = "1.0.2",
                                      bool require_signed_version = false) {
    // The public key is that of `key_` in every call, so a signature made with `other_key_` is a
    // mismatch.
    return verify_package(bytes, {.signature = signature,
                                  .pubkey = key_->pubkey(),
                                  .offered_version = offered,
                                  .require_signed_version = require_signed_version});
  }

  static inline TempDir* folder_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  static inline testing::fs::path package_path_;
};

TEST_F(Signatures, PrehashedAndLegacySignaturesOfTheRealToolVerify) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto signature = key_->sign(package_path_, "timestamp:1\tversion:1.0.2\tfile:p", legacy);
    auto decoded = decode_signature(signature);
    ASSERT_TRUE(decoded);
    // The second algorithm byte tells the two forms apart. Checking it ensures that the two passes
    // really cover different signatures.
    EXPECT_EQ(decoded->algorithm[1], legacy ? 'd' : 'D');
    auto verified = verify(package(), signature);
    EXPECT_TRUE(verified) << verified.error().message;

    auto flipped = package();
    // One bit changes, `z` (0x7a) to `{` (0x7b), well inside the 100003 bytes. The length stays
    // the same, so the content alone causes the refusal.
    flipped[5000] ^= 0x01;
    auto refused = verify(flipped, signature);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The signature verification failed");
  }
}

TEST_F(Signatures, AnotherKeyIsRefusedByItsId) {
  auto signature = other_key_->sign(package_path_, "version:1.0.2");
  auto refused = verify(package(), signature);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The signature was created with a different key than the one provided");
}

std::string base64_decode(const std::string& text) {
  // Decoded bytes never outnumber the base64 characters, so a buffer of the text's size is enough;
  // `length` then cuts off the unused end.
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes.resize(length);
  return bytes;
}

// Rewrites one line of the signature file, as someone tampering with the manifest would.
std::string with_line(const std::string& signature_base64, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::istringstream in(base64_decode(signature_base64));
  for (std::string each; std::getline(in, each);)
    lines.push_back(each);
  // Lines count from 0: 1 is the signature line and 2 the trusted comment. `at` throws if the
  // decoded file has no such line.
  lines.at(index) = line;
  std::string rebuilt;
  for (auto& each : lines)
    rebuilt += each + "\n";
  return testing::base64_encode(rebuilt);
}

TEST_F(Signatures, TamperedFilesAreRefusedWithTheVerifiersText) {
  auto signature = key_->sign(package_path_, "timestamp:1\tversion:1.0.2");
  struct Row {
    std::string name;
    std::string signature;
    std::string error;
  };
  // The package stays intact, so the signature file causes each refusal. The first row claims
  // version 9.9.9 while 1.0.2 is offered, yet gets the verification error and not the version one:
  // the trusted comment is itself signed, and that is checked before its version is used. The
  // package's own base64 decodes, but to a single run of text without the expected lines.
  std::vector<Row> rows = {
      {"changed trusted comment",
       with_line(signature, 2, "trusted comment: timestamp:1\tversion:9.9.9"),
       "The signature verification failed"},
      {"short signature line", with_line(signature, 1, "RWQ="),
       "Invalid encoding in minisign data"},
      {"no trusted comment", with_line(signature, 2, "comment: version:1.0.2"),
       "Invalid encoding in minisign data"},
      {"missing lines", testing::base64_of_file(package_path_),
       "Invalid encoding in minisign data"},
      {"not base64", "%%%", "Invalid base64 in the update signature"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto refused = verify(package(), row.signature);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, row.error);
  }
}

TEST_F(Signatures, AnUnknownAlgorithmIsNamed) {
  auto signature = decode_signature(key_->sign(package_path_, "version:1.0.2")).value();
  // Same key id and signature bytes under an algorithm minisign does not have.
  std::string raw = "Ex";
  // A minisign signature line holds a two-byte algorithm, the key id and the signature, so the
  // order of these appends matters. Keeping the real key id rules out the refusal for a different
  // key.
  raw.append(signature.key_id.begin(), signature.key_id.end());
  raw.append(signature.signature.begin(), signature.signature.end());
  auto line = testing::base64_encode(raw);
  auto refused = verify(package(), with_line(key_->sign(package_path_, "version:1.0.2"), 1, line));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected signature algorithm");
}

TEST_F(Signatures, TheSignedVersionMustBeTheOfferedOne) {
  auto other_version = key_->sign(package_path_, "timestamp:1\tversion:v1.0.3\tfile:p");
  auto refused = verify(package(), other_version, "1.0.2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The update was signed for version 1.0.3 but the update endpoint announced version "
            "1.0.2. The endpoint response may have been tampered with to force installing a "
            "different release.");
  // Leading `v`s are dropped before comparing: `v1.0.3` is reported as 1.0.3 above, and `vv1.0.2`
  // matches 1.0.2.
  EXPECT_TRUE(verify(package(), key_->sign(package_path_, "version:vv1.0.2"), "1.0.2"));

  // A signature without a version field passes unless the caller requires one, so the same
  // signature is tried both ways.
  auto unsigned_version = key_->sign(package_path_, "timestamp:1\tfile:package.tar.gz");
  EXPECT_TRUE(verify(package(), unsigned_version, "1.0.2", false));
  auto required = verify(package(), unsigned_version, "1.0.2", true);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message,
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
}

TEST(SignedVersion, ComparesAllPartsOrTheTextWhenItIsNoVersion) {
  struct Row {
    const char* comment;
    const char* offered;
    bool accepted;
  };
  // Tabs separate the fields. In the last row the first field starts with `a `, so its 1.0.3 is
  // passed over and the second field's 1.0.2 matches. `latest` is no version and is compared as
  // text.
  Row rows[] = {
      {"version:1.0.2", "1.0.2", true},
      {"file:x\tversion:1.0.2-beta.1+7", "1.0.2-beta.1+7", true},
      {"version:1.0.2+7", "1.0.2", false},              // build metadata counts here
      {"version:1.0.2\tversion:1.0.3", "1.0.2", true},  // the first field decides
      {"version:latest", "latest", true},
      {"version: 1.0.2", "1.0.2", false},
      {"a version:1.0.3\tversion:1.0.2", "1.0.2", true},  // a field must start with it
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.comment);
    EXPECT_EQ(check_signed_version(row.comment, row.offered, true).has_value(), row.accepted);
  }
}

TEST(PublicKey, DecodesTheConfiguredForm) {
  TempDir folder;
  MinisignKey key(folder.path());
  auto decoded = decode_public_key(key.pubkey());
  ASSERT_TRUE(decoded) << decoded.error().message;
  // The outer base64 is valid and the comment line is in place, so the refusal comes from the
  // second line, `abc`, which is no encoded key.
  auto malformed =
      decode_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj");  // "untrusted comment: x\nabc"
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, "Invalid encoding in minisign data");
}

}  // namespace
}  // namespace zelvar
