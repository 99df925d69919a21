/*
 * Tests the parts of an update check that need no server: judging a date, turning a JSON manifest
 * into a typed value, picking the package for a platform, ranking versions and filling in an
 * endpoint address. A manifest passes through two steps that can each fail, read_manifest and then
 * package_for_platform, and the tests keep their errors apart. Failures arrive as a result holding
 * a message, and the tests compare that text, so rewording a message means changing it here too.
 * No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "toolkit/url.h"
#include "updates/manifest.h"
#include "updates/release_check.h"

namespace zelvar {
namespace {

using nlohmann::json;

// For texts known to parse: the result is unwrapped without a look at its error.
toolkit::Version version(const char* text) {
  return toolkit::parse_version(text).value();
}

TEST(Rfc3339, AcceptsDateTimesAndNamesTheBadPart) {
  // The edges that must pass: lower-case separators, 29 February of a leap year, second 60 as in a
  // leap second, and a negative offset with half an hour.
  for (const char* good : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z",
                           "2024-02-29T23:59:60.123456+02:00", "1999-12-31T00:00:00-11:30"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(check_rfc3339(good));
  }
  struct Row {
    const char* text;
    const char* error;
  };
  // Positions count from 0: the date fills 0 to 9, so the separator belongs at 10, and a text that
  // ends after the seconds lacks its offset at 19. A month of 13 is read and then found out of
  // range, while a one-digit month already fails to parse.
  Row rows[] = {
      {"2023-02-29T10:00:00Z", "the `day` component is out of range"},
      {"2024-13-01T10:00:00Z", "the `month` component is out of range"},
      {"2024-05-01 10:00:00Z", "expected 'T' at position 10"},
      {"2024-05-01T24:00:00Z", "the `hour` component is out of range"},
      {"2024-05-01T10:00:00", "expected a time zone offset at position 19"},
      {"2024-05-01T10:00:00.Z", "the `subsecond` component could not be parsed"},
      {"2024-05-01T10:00:00Z ", "unexpected trailing characters"},
      {"2024-5-1T10:00:00Z", "the `month` component could not be parsed"},
      {"yesterday", "the `year` component could not be parsed"},
      {"2024-05-01", "expected 'T' at position 10"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto checked = check_rfc3339(row.text);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, row.error);
  }
}

TEST(Manifest, ReadsVersionNotesDateAndPackages) {
  // The version stands under `name`, and both leading v's are dropped. The unknown field `extra`
  // does no harm.
  auto manifest = read_manifest({{"name", "vv1.2.0-beta.1"},
                                 {"notes", "Corrections"},
                                 {"pub_date", "2024-05-01T10:00:00Z"},
                                 {"extra", 1},
                                 {"url", "https://example.org/a b.tar.gz"},
                                 {"signature", "c2ln"}});
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "1.2.0-beta.1");
  EXPECT_EQ(manifest->notes, "Corrections");
  EXPECT_EQ(manifest->pub_date, "2024-05-01T10:00:00Z");
  // Without a `platforms` object the top-level url and signature serve the platform keys asked
  // for.
  auto package = package_for_platform(*manifest, {"linux-x86_64-app", "linux-x86_64"});
  ASSERT_TRUE(package);
  EXPECT_EQ(package->url, "https://example.org/a%20b.tar.gz");
  EXPECT_EQ(package->signature, "c2ln");
}

TEST(Manifest, RefusesWhatItCannotRead) {
  struct Row {
    json manifest;
    std::string error;
  };
  json entry = {{"url", "https://example.org/p.tar.gz"}, {"signature", "s"}};
  // Reading judges the whole manifest before a platform is chosen: entry `a` is complete, yet the
  // broken `b` beside it refuses everything. The top-level `url` and `signature` are demanded only
  // where `platforms` is absent.
  std::vector<Row> rows = {
      {json::array(), "invalid type for the update manifest: expected an object"},
      {{{"url", "https://e/p"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", 2}}, "invalid type for `version`: expected a string"},
      {{{"version", "1.2"}}, "invalid version '1.2'"},
      {{{"version", "1.0.2"}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {{{"version", "1.0.2"}, {"url", "https://example.org/p"}},
       "the `signature` field was not set on the updater response"},
      {{{"version", "1.0.2"}, {"pub_date", "2024-05-01"}, {"platforms", json::object()}},
       "invalid value for `pub_date`: expected 'T' at position 10"},
      {{{"version", "1.0.2"}, {"platforms", {{"linux-x86_64", {{"url", "https://e/p"}}}}}},
       "missing field `signature` in platform `linux-x86_64`"},
      {{{"version", "1.0.2"}, {"platforms", {{"a", entry}, {"b", {{"signature", "s"}}}}}},
       "missing field `url` in platform `b`"},
      {{{"version", "1.0.2"}, {"platforms", {{"a", {{"url", "::"}, {"signature", "s"}}}}}},
       "invalid value for `url`: relative URL without a base"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.manifest.dump());
    auto manifest = read_manifest(row.manifest);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, row.error);
  }
}

TEST(Manifest, PlatformEntryIsTheFirstKeyPresent) {
  // The order is the preference. A JSON object here keeps its keys sorted, which puts the plain
  // key first, so "app" can win below only by following this list.
  std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};
  // The signature repeats the name, which tells the tests which entry was chosen.
  auto entry = [](const char* name) {
    return json{{"url", std::string("https://example.org/") + name}, {"signature", name}};
  };
  auto both = read_manifest({{"version", "1.0.2"},
                             {"platforms",
                              {{"linux-x86_64", entry("plain")},
                               {"linux-x86_64-app", entry("app")},
                               {"darwin-x86_64", entry("mac")}}}})
                  .value();
  EXPECT_EQ(package_for_platform(both, keys)->signature, "app");

  auto fallback =
      read_manifest({{"version", "1.0.2"}, {"platforms", {{"linux-x86_64", entry("plain")}}}})
          .value();
  EXPECT_EQ(package_for_platform(fallback, keys)->signature, "plain");

  // Reading succeeds although this platform has no entry; the error comes only from choosing a
  // package.
  auto none =
      read_manifest({{"version", "1.0.2"}, {"platforms", {{"darwin-x86_64", entry("mac")}}}})
          .value();
  auto missing = package_for_platform(none, keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found "
            "in the response `platforms` object");
}

TEST(VersionRule, NewerOnlyUnlessDowngradesAreAllowed) {
  struct Row {
    const char* offered;
    bool update;
    bool update_with_downgrades;
  };
  // Offered versions against an installed 1.0.1. With downgrades allowed, a version that differs
  // is an update in either direction, and only the equal one is not.
  Row rows[] = {
      {"1.0.1", false, false},       {"1.0.2", true, true},  {"1.0.2-beta.1", true, true},
      {"1.0.1-beta", false, true},   {"1.0.0", false, true}, {"2.0.0", true, true},
      {"1.0.1+build.2", true, true},  // build metadata decides last
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.offered);
    EXPECT_EQ(is_update(version(row.offered), version("1.0.1"), false), row.update);
    EXPECT_EQ(is_update(version(row.offered), version("1.0.1"), true), row.update_with_downgrades);
  }
}

TEST(EndpointUrl, FillsTheTemplateVariablesBothRawAndEncoded) {
  // The version carries a plus sign, which must reach the query as %2B because servers commonly
  // read a bare plus there as a space.
  CheckEnvironment environment{.current_version = version("1.0.1-rc.1+build.7"),
                               .target = "linux",
                               .arch = "x86_64",
                               .bundle_type = "app"};
  auto url = endpoint_url(
      "https://example.org/%7B%7Btarget%7D%7D/{{arch}}/{{bundle_type}}?v={{current_version}}",
      environment);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://example.org/linux/x86_64/app?v=1.0.1-rc.1%2Bbuild.7");
  EXPECT_EQ(endpoint_url("https://example.org/latest.json", environment).value(),
            "https://example.org/latest.json");
  // Variables are filled in before the address is parsed, so the error shows x86_64 in place of
  // the variable. Port 99999 is above the highest, 65535.
  auto invalid = endpoint_url("https://{{arch}}:99999/", environment);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "invalid endpoint URL 'https://x86_64:99999/': " +
                std::string(toolkit::url::to_string(toolkit::url::ParseError::invalid_port)));
}

}  // namespace
}  // namespace zelvar
