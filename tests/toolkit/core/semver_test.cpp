/*
 * Checks version parsing and two orderings: plain precedence, which ignores build metadata, and a
 * stricter one that uses it to break ties. Both are compared in each direction over lists sorted
 * from low to high.
 */
#include <gtest/gtest.h>

#include "toolkit/semver.h"

namespace toolkit {
namespace {

TEST(Semver, ParsesStrictly) {
  auto version = parse_version("1.0.1");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 1u);
  EXPECT_TRUE(version->pre.empty());
  EXPECT_TRUE(version->build.empty());

  auto full = parse_version("2.10.3-beta.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, "beta.1");
  EXPECT_EQ(full->build, "build.5");
  EXPECT_EQ(full->to_string(), "2.10.3-beta.1+build.5");

  // Among the refused forms are leading zeros ("01.0.0", "1.0.0-01"), empty identifiers ("1.0.0-",
  // "1.0.0-a..b") and surrounding text such as a "v" or a space.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                          "v1.0.0", "1.0.x", "1..0", "1.0.0-a..b", " 1.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_version(bad).has_value());
  }
}

TEST(Semver, OrdersByPrecedence) {
  // Each version is lower than the next one.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0"};
  // Compares neighbours, stopping one short of the end. Numeric identifiers compare as numbers, so
  // beta.2 is below beta.11.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = parse_version(ordered[i]).value();
    auto b = parse_version(ordered[i + 1]).value();
    EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less);
    EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(parse_version("1.0.0+a").value(), parse_version("1.0.0+b").value()),
            std::strong_ordering::equal);
}

// Build metadata matters only between otherwise equal versions: "1.0.0-rc.1+z" stays below
// "1.0.0". No metadata is lowest, then numbers by value (2 before 10), then words.
TEST(Semver, BuildMetadataDecidesLastWhenAskedTo) {
  auto version = [](const char* text) { return parse_version(text).value(); };
  const char* ordered[] = {"1.0.0-rc.1+z", "1.0.0",     "1.0.0+2", "1.0.0+10",
                           "1.0.0+a",      "1.0.0+a.1", "1.0.1+0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    EXPECT_EQ(compare_versions_with_build(version(ordered[i]), version(ordered[i + 1])),
              std::strong_ordering::less);
    EXPECT_EQ(compare_versions_with_build(version(ordered[i + 1]), version(ordered[i])),
              std::strong_ordering::greater);
  }
  EXPECT_TRUE(same_version(version("1.0.0-a+b"), version("1.0.0-a+b")));
  // Equality includes the build part, though plain precedence ranks such a pair equal.
  EXPECT_FALSE(same_version(version("1.0.0+b"), version("1.0.0+c")));
}

}  // namespace
}  // namespace toolkit
