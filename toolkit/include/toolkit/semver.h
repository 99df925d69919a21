#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace toolkit {

// A semantic version (semver.org 2.0.0): numbers, optional pre-release and build parts.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers without the leading '-', empty when none
  std::string build;  // without the leading '+', empty when none

  std::string to_string() const;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]": no leading zeros, no missing parts.
[[nodiscard]] Result<Version> parse_version(std::string_view text);

// Precedence as semver defines it: build metadata is ignored, a pre-release sorts before the
// release, pre-release identifiers compare numerically or in ASCII order.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Precedence first; between versions of equal precedence the build metadata decides last, in
// the same identifier order, a version without build metadata sorting first.
std::strong_ordering compare_versions_with_build(const Version& a, const Version& b);

// True when every part is the same, build metadata included.
inline bool same_version(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
         a.build == b.build;
}

}  // namespace toolkit
