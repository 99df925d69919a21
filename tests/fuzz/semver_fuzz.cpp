// Semantic versions, as the update server announces them and signatures name them.
//
// Input: up to three versions separated by NUL bytes.
// Properties: a version's text parses back to the same version; both orders are antisymmetric
// and transitive; the order with build metadata refines precedence and calls two versions
// equal only when every part is the same.

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "toolkit/semver.h"

namespace {

using toolkit::Version;

std::strong_ordering reversed(std::strong_ordering order) {
  return 0 <=> order;
}

void check_pair(const Version& a, const Version& b) {
  auto precedence = toolkit::compare_versions(a, b);
  auto full = toolkit::compare_versions_with_build(a, b);
  std::string shown = a.to_string() + " and " + b.to_string();
  fuzz::check(toolkit::compare_versions(b, a) == reversed(precedence),
              "precedence is antisymmetric", shown);
  fuzz::check(toolkit::compare_versions_with_build(b, a) == reversed(full),
              "the order with build metadata is antisymmetric", shown);
  fuzz::check(precedence == 0 || full == precedence,
              "build metadata decides only between versions of equal precedence", shown);
  fuzz::check((full == 0) == toolkit::same_version(a, b),
              "versions are equal with build metadata exactly when every part is the same", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Version> versions;
  for (auto text : fuzz::fields(data, size)) {
    auto version = toolkit::parse_version(text);
    if (!version)
      continue;
    auto again = toolkit::parse_version(version->to_string());
    fuzz::check(again.has_value() && toolkit::same_version(*again, *version),
                "a version's text parses back to the same version", text);
    fuzz::check(version->to_string() == text, "a version's text is the text it was read from",
                text);
    versions.push_back(*version);
    if (versions.size() == 3)
      break;
  }
  for (auto& a : versions) {
    for (auto& b : versions)
      check_pair(a, b);
  }
  for (auto* compare : {&toolkit::compare_versions, &toolkit::compare_versions_with_build}) {
    for (auto& a : versions) {
      for (auto& b : versions) {
        for (auto& c : versions) {
          if ((*compare)(a, b) <= 0 && (*compare)(b, c) <= 0) {
            fuzz::check((*compare)(a, c) <= 0, "the order is transitive",
                        a.to_string() + ", " + b.to_string() + ", " + c.to_string());
          }
        }
      }
    }
  }
  return 0;
}
