/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the back, first build
 * metadata, then the pre-release, then the three numbers, and rejects the whole text if a piece is
 * malformed. The comparisons rely on what parsing guarantees: an empty pre or build means the part
 * is absent, and numeric pre-release identifiers have no leading zeros.
 */
#include "toolkit/semver.h"

#include <charconv>
#include <compare>
#include <optional>
#include <vector>

namespace toolkit {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(separator, start);
    // When no separator is left, end is npos and substr clamps the length to the rest of the text.
    // The result has at least one part, and "a..b" or an empty text yields empty parts, which the
    // identifier and number checks refuse.
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" is accepted but "01" is not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone are not enough: from_chars also reports an error for a number that does not fit
  // in 64 bits.
  if (error != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

}  // namespace

// Parts that are empty get no separator, so a version from parse_version prints back as the text
// it came from.
std::string Version::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty())
    text += "-" + pre;
  if (!build.empty())
    text += "+" + build;
  return text;
}

Result<Version> parse_version(std::string_view text) {
  auto invalid = [text] { return fail("invalid version '" + std::string(text) + "'"); };
  Version version;
  std::string_view rest = text;
  // The plus is looked for before the dash because build metadata may contain dashes: in
  // "1.0.0+a-b" the dash belongs to the build, not to a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    for (auto part : split(version.build, '.')) {
      if (!is_identifier(part))
        return invalid();
    }
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = rest.substr(dash + 1);
    for (auto part : split(version.pre, '.')) {
      // Leading zeros are refused here but not in build metadata: "1.0.0-01" is invalid,
      // "1.0.0+01" is valid.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return invalid();
      }
    }
    rest = rest.substr(0, dash);
  }
  auto numbers = split(rest, '.');
  if (numbers.size() != 3)
    return invalid();
  auto major = parse_number(numbers[0]);
  auto minor = parse_number(numbers[1]);
  auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch)
    return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

namespace {

// Dot-separated identifiers from left to right: numeric ones as numbers and below alphanumeric
// ones, alphanumeric ones in ASCII order; a longer list wins when the shorter one is its prefix.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto left = split(a, '.');
  auto right = split(b, '.');
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool left_numeric = is_digits(left[i]);
    bool right_numeric = is_digits(right[i]);
    if (left_numeric && right_numeric) {
      // Without leading zeros the longer number is the larger one, so 9 sorts below 10 by length
      // alone, and equal lengths compare digit by digit. Nothing is converted, so long numbers
      // cannot overflow.
      if (left[i].size() != right[i].size())
        return left[i].size() <=> right[i].size();
      if (auto c = left[i].compare(right[i]); c != 0)
        return c <=> 0;
    } else if (left_numeric != right_numeric) {
      return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = left[i].compare(right[i]); c != 0) {
      return c <=> 0;
    }
  }
  return left.size() <=> right.size();
}

}  // namespace

// Build metadata takes no part: 1.0.0+1 and 1.0.0+2 compare equal here.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c))
    return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c))
    return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c))
    return c;
  // False orders below true, so 1.0.0 against 1.0.0-rc.1 compares true with false and comes out
  // greater; two releases come out equal.
  if (a.pre.empty() || b.pre.empty()) {
    // A release sorts after any of its pre-releases.
    return a.pre.empty() <=> b.pre.empty();
  }
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_versions_with_build(const Version& a, const Version& b) {
  if (auto c = compare_versions(a, b); std::is_neq(c))
    return c;
  // The operands are swapped compared with the pre-release case, which makes 1.0.0 less than
  // 1.0.0+1.
  if (a.build.empty() || b.build.empty()) {
    // Without build metadata sorts before with it.
    return b.build.empty() <=> a.build.empty();
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace toolkit
