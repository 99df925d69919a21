/*
 * Runs JSON objects through read_updater_settings and compares the resulting struct, or the exact
 * error text, with what is expected. The settings built into the program take the same path, and
 * further cases hand settings to a builder to see which ones stop a start. The closing case pins
 * the platform keys and bundle types of a linux build.
 */
#include <gtest/gtest.h>

#include "headless_backend.h"
#include "program/context.h"
#include "startup.h"
#include "temporary_home.h"
#include "update_test_support.h"
#include "updates/build_target.h"
#include "updates/settings.h"

namespace zelvar {
namespace {

using nlohmann::json;

TEST(UpdaterSettings, DefaultsWhenOnlyTheKeyIsGiven) {
  // The key alone is enough for a successful read. The lists come back empty and the flags false,
  // so a dangerous option has to be written out to take effect.
  auto settings = read_updater_settings({{"pubkey", "a2V5"}});
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_EQ(settings->pubkey, "a2V5");
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(settings->require_signed_version);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_TRUE(settings->windows.installer_args.empty());
}

TEST(UpdaterSettings, AcceptsBothSpellingsOfEachKey) {
  for (bool hyphenated : {false, true}) {
    SCOPED_TRACE(hyphenated ? "hyphenated" : "camelCase");
    auto key = [&](const char* camel, const char* hyphen) { return hyphenated ? hyphen : camel; };
    // The flags are set to true, the opposite of their default, so a spelling the reader
    // overlooked would show up as a false flag below.
    json object = {
        {"pubkey", "a2V5"},
        {"endpoints", {"https://example.org/latest.json"}},
        {key("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"), true},
        {key("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"), true},
        {key("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"), true},
        {key("requireSignedVersion", "require-signed-version"), true},
        {key("allowDowngrades", "allow-downgrades"), true},
        {"windows",
         {{key("installMode", "install-mode"), "quiet"},
          {key("installerArgs", "installer-args"), {"/S"}}}},
    };
    auto settings = read_updater_settings(object);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://example.org/latest.json"});
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_TRUE(settings->allow_downgrades);
    EXPECT_EQ(settings->windows.install_mode, "quiet");
    EXPECT_EQ(settings->windows.installer_args, std::vector<std::string>{"/S"});
  }
}

TEST(UpdaterSettings, RefusesInvalidSettings) {
  struct Row {
    json object;
    std::string error;
  };
  // Rows about other fields include a `pubkey`, so the missing key cannot be what gets reported.
  // The last row gives one option in both spellings with opposite values: the reader refuses it
  // instead of letting one win.
  std::vector<Row> rows = {
      {json::object(), "missing field `pubkey` in the updater settings"},
      {{{"endpoints", {"https://example.org"}}}, "missing field `pubkey` in the updater settings"},
      {{{"pubkey", 5}}, "invalid type for `pubkey`: expected a string"},
      {{{"pubkey", "k"}, {"endpoints", "https://example.org"}},
       "invalid type for `endpoints`: expected an array of URLs"},
      {{{"pubkey", "k"}, {"endpoints", {"not a url"}}},
       "invalid endpoint URL 'not a url': relative URL without a base"},
      {{{"pubkey", "k"}, {"allowDowngrades", "yes"}},
       "invalid type for `allowDowngrades`: expected a boolean"},
      {{{"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}},
       "invalid value for `installMode`: expected passive, basicUi or quiet"},
      {{{"pubkey", "k"}, {"allowDowngrades", true}, {"allow-downgrades", false}},
       "duplicate field `allowDowngrades` (also given as `allow-downgrades`)"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.object.dump());
    auto settings = read_updater_settings(row.object);
    // An accepted row ends the whole test here, because there would be no error to read; a wrong
    // text fails its row and the loop goes on.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, row.error);
  }
}

TEST(UpdaterSettings, TheProgramsOwnSettingsAreValidAndSecure) {
  // The settings come from the embedded sources, so changing the program's endpoint or install
  // mode means changing the expectations here.
  auto context = make_context(embedded_sources());
  ASSERT_TRUE(context);
  auto settings = read_updater_settings(context->facility_settings["updater"]);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->endpoints,
            std::vector<std::string>{"https://zelvar.app/downloads/windows/latest.json"});
  EXPECT_EQ(settings->windows.install_mode, "passive");
  EXPECT_TRUE(check_endpoints_are_secure(*settings));
}

TEST(UpdaterSettings, AnEndpointWithoutHttpsFailsTheStartUnlessInsecureTransportIsAllowed) {
  TemporaryHome home;
  auto builder = [&] { return make_builder({.folder = home.root().string()}); };
  // The secure address comes first, which shows that one insecure entry later in the list is
  // enough to fail the start.
  json updater = {{"pubkey", "k"},
                  {"endpoints", {"https://example.org/a.json", "http://example.org/b.json"}}};
  auto built = builder().build(testing::context_with_updater(updater),
                               std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");

  // Nothing else in the object changes, so the flag alone turns the refused start into a
  // successful one.
  updater["dangerous-insecure-transport-protocol"] = true;
  EXPECT_TRUE(builder().build(testing::context_with_updater(updater),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"}));

  // The endpoint uses https here, which leaves the missing key as the cause; the reader's error
  // text reaches the caller of build unchanged.
  auto without_key =
      builder().build(testing::context_with_updater({{"endpoints", {"https://example.org"}}}),
                      std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
  ASSERT_FALSE(without_key);
  EXPECT_EQ(without_key.error().message, "missing field `pubkey` in the updater settings");
}

TEST(BuildTarget, PlatformKeysNameTheBuildAndTheBundleType) {
  EXPECT_EQ(build_target(), "linux");
  // Order counts in this comparison: the key with the bundle type precedes the plain one. For an
  // arch of `x86_64` the list is `linux-x86_64-app`, `linux-x86_64`.
  EXPECT_EQ(platform_keys(),
            (std::vector<std::string>{std::string("linux-") + std::string(build_arch()) + "-app",
                                      "linux-" + std::string(build_arch())}));
  EXPECT_EQ(bundle_type(), "app");  // the build's marker names no kind
  EXPECT_EQ(bundle_type_from_marker("deb"), "deb");
  EXPECT_EQ(bundle_type_from_marker("appimage"), "appimage");
  // An empty or unknown marker falls back to `app` instead of failing.
  EXPECT_EQ(bundle_type_from_marker(""), "app");
  EXPECT_EQ(bundle_type_from_marker("snap"), "app");
}

}  // namespace
}  // namespace zelvar
