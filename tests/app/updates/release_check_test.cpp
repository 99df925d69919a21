/*
 * Runs the manifest check and the package download against test servers whose routes each test
 * sets, then compares the result, the error text and the requests that arrived. The helpers build
 * the inputs: settings and environment for check_for_release, a descriptor for download_package,
 * so the download tests need no manifest. The check helpers permit plain http; the tests of https
 * leave that permission out and name a certificate file instead. Folders and servers belong to a
 * single test, but TLS sessions outlive it within the process. Routes must be in place before the
 * call that uses them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <stop_token>
#include <thread>

#include "update_test_support.h"
#include "updates/download.h"
#include "updates/release_check.h"
#include "waiting.h"

namespace zelvar {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::UpdateServer;

// The program as installed: manifests are compared with 1.0.1, and platform_keys lists the more
// specific key first, which makes it the preferred one. Plain http is allowed because most servers
// here have no certificate.
CheckEnvironment environment() {
  return CheckEnvironment{
      .current_version = toolkit::parse_version("1.0.1").value(),
      .user_agent = "Zelvar/1.0.1",
      .target = "linux",
      .arch = "x86_64",
      .bundle_type = "app",
      .platform_keys = {"linux-x86_64-app", "linux-x86_64"},
      .transfer = {.allow_insecure_transport = true},
  };
}

// A check hands the signature on without verifying it, so the key need not fit the signatures that
// entry() writes.
UpdaterSettings settings_for(std::vector<std::string> endpoints) {
  return UpdaterSettings{.endpoints = std::move(endpoints),
                         .pubkey = "a2V5",
                         .dangerous_insecure_transport_protocol = true};
}

// The signature is the bare name, so a row can tell from it which platform entry was chosen.
json entry(const std::string& name) {
  return {{"url", "https://example.org/" + name + ".tar.gz"}, {"signature", name}};
}

TEST(ReleaseCheck, ReadsTheManifestTable) {
  TempDir folder;
  UpdateServer server(folder.path());
  auto settings = settings_for({server.url("/latest.json")});
  struct Row {
    std::string name;
    json route;
    // The offered version and the chosen signature, or nothing newer, or the error text.
    std::string version;
    std::string signature;
    std::string error;
  };
  // The route carries its body as text, hence the manifest is dumped to a string inside the
  // route's own JSON.
  auto manifest = [](json body) { return json{{"status", 200}, {"body", body.dump()}}; };
  // The platform is looked up only for a version worth offering: a manifest with nothing but a
  // darwin entry is fine at 1.0.1, yet the same entry at 1.0.2 is an error. Status 204 is a
  // success without an update, 404 gives a fixed text, and a 200 that is not JSON gives the
  // parser's own text.
  std::vector<Row> rows = {
      {"equal version, no entry for this platform needed",
       manifest({{"version", "1.0.1"}, {"platforms", {{"darwin-x86_64", entry("mac")}}}}), "", "",
       ""},
      {"newer", manifest({{"version", "1.0.2"}, {"platforms", {{"linux-x86_64", entry("p")}}}}),
       "1.0.2", "p", ""},
      {"newer pre-release",
       manifest({{"version", "1.0.2-beta.1"}, {"platforms", {{"linux-x86_64", entry("b")}}}}),
       "1.0.2-beta.1", "b", ""},
      {"older pre-release",
       manifest({{"version", "1.0.1-beta"}, {"platforms", {{"linux-x86_64", entry("b")}}}}), "", "",
       ""},
      {"older", manifest({{"version", "0.9.0"}, {"url", "https://e/p"}, {"signature", "s"}}), "",
       "", ""},
      {"leading v",
       manifest({{"version", "v1.0.2"}, {"platforms", {{"linux-x86_64", entry("v")}}}}), "1.0.2",
       "v", ""},
      {"both platform keys",
       manifest(
           {{"version", "1.0.2"},
            {"platforms", {{"linux-x86_64", entry("plain")}, {"linux-x86_64-app", entry("app")}}}}),
       "1.0.2", "app", ""},
      {"only the fallback key",
       manifest({{"version", "1.0.2"}, {"platforms", {{"linux-x86_64", entry("plain")}}}}), "1.0.2",
       "plain", ""},
      {"no key for this platform",
       manifest({{"version", "1.0.2"}, {"platforms", {{"darwin-x86_64", entry("mac")}}}}), "", "",
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"no platforms",
       manifest(
           {{"version", "1.0.2"}, {"url", "https://example.org/all.tar.gz"}, {"signature", "all"}}),
       "1.0.2", "all", ""},
      {"no platforms and no url", manifest({{"version", "1.0.2"}, {"signature", "all"}}), "", "",
       "the `url` field was not set on the updater response"},
      {"no platforms and no signature",
       manifest({{"version", "1.0.2"}, {"url", "https://example.org/all.tar.gz"}}), "", "",
       "the `signature` field was not set on the updater response"},
      {"bad pub_date",
       manifest({{"version", "1.0.2"},
                 {"pub_date", "1er mai"},
                 {"url", "https://e/p"},
                 {"signature", "s"}}),
       "", "", "invalid value for `pub_date`: the `year` component could not be parsed"},
      {"no content", {{"status", 204}}, "", "", ""},
      {"not found",
       {{"status", 404}, {"body", "gone"}},
       "",
       "",
       "Could not fetch a valid release JSON from the remote"},
      {"not JSON",
       {{"status", 200}, {"body", "<html>"}},
       "",
       "",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: '<'"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // One server serves the whole table; its route is replaced before each check.
    server.set_routes({{"/latest.json", row.route}});
    auto found = check_for_release(settings, environment());
    // The error column decides first. A row with neither error nor version, such as "no content",
    // expects a success that holds no release, which is why the result and the optional inside it
    // are tested separately.
    if (!row.error.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, row.error);
    } else if (row.version.empty()) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_TRUE(found) << found.error().message;
      ASSERT_TRUE(found->has_value());
      EXPECT_EQ((*found)->version, row.version);
      EXPECT_EQ((*found)->signature, row.signature);
      EXPECT_EQ((*found)->current_version, "1.0.1");
    }
  }
}

TEST(ReleaseCheck, SendsTheProgramsHeadersAndTriesEndpointsInOrder) {
  TempDir folder;
  UpdateServer server(folder.path());
  // /missing.json and /never.json have no route, so the server would answer 404 for both.
  // /broken.json is valid JSON whose version is a number, which fails only when the manifest is
  // read.
  server.set_routes({{"/broken.json", {{"status", 200}, {"body", "{\"version\": 3}"}}},
                     {"/good.json",
                      {{"status", 200},
                       {"body", json{{"version", "1.0.2"},
                                     {"notes", "n"},
                                     {"pub_date", "2024-05-01T10:00:00Z"},
                                     {"url", "https://e/p"},
                                     {"signature", "s"}}
                                    .dump()}}}});
  // A failed endpoint and an unreadable manifest give way to the next endpoint.
  auto settings = settings_for({server.url("/missing.json"), server.url("/broken.json"),
                                server.url("/good.json"), server.url("/never.json")});
  auto found = check_for_release(settings, environment());
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->notes, "n");
  EXPECT_EQ((*found)->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ((*found)->raw_manifest["notes"], "n");
  // Each address is asked once and in the order of the settings. /never.json is absent because the
  // first readable manifest ends the search.
  EXPECT_EQ(server.request_paths(),
            (std::vector<std::string>{"/missing.json", "/broken.json", "/good.json"}));
  // The last request is the one for /good.json, as the list above has just shown.
  auto request = server.requests().back();
  EXPECT_EQ(request["headers"]["Accept"], "application/json");
  EXPECT_EQ(request["headers"]["User-Agent"], "Zelvar/1.0.1");

  // The last manifest error is kept when no endpoint gives a manifest.
  auto failing = check_for_release(
      settings_for({server.url("/broken.json"), server.url("/missing.json")}), environment());
  ASSERT_FALSE(failing);
  // The 404 of /missing.json came later but does not replace the text about the manifest that
  // could not be read.
  EXPECT_EQ(failing.error().message, "invalid type for `version`: expected a string");

  // An empty list is an error of its own, not a check that found nothing.
  EXPECT_EQ(check_for_release(settings_for({}), environment()).error().message,
            "Updater does not have any endpoints set.");
}

TEST(ReleaseCheck, AnUnreachableServerGivesTheClientsText) {
  // Relies on nothing listening on port 9 of this machine, so that the connection is refused at
  // once. Unlike a 404, which gives the fixed text, a failed connection passes its own message on.
  auto found = check_for_release(settings_for({"http://127.0.0.1:9/latest.json"}), environment());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "Could not connect to 127.0.0.1: Connection refused");
}

TEST(ReleaseCheck, AManifestLargerThanOneMebibyteIsRefused) {
  TempDir folder;
  UpdateServer server(folder.path());
  // The notes alone fill 1048576 bytes, and the JSON around them adds 33, so the body is just over
  // the limit.
  std::string big =
      "{\"version\": \"1.0.2\", \"notes\": \"" + std::string(1024 * 1024, 'x') + "\"}";
  server.set_routes({{"/latest.json", {{"status", 200}, {"body", big}}}});
  auto found = check_for_release(settings_for({server.url("/latest.json")}), environment());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "the response body is larger than the 1048576 bytes allowed");
}

// Signature and key stay empty for tests that only look at the transfer; the streaming test fills
// both in before it verifies the package.
UpdateDescriptor descriptor(const std::string& url, const TransferOptions& transfer) {
  return UpdateDescriptor{.version = "1.0.2",
                          .download_url = url,
                          .signature = "",
                          .user_agent = "Zelvar/1.0.1",
                          .transfer = transfer,
                          .pubkey = ""};
}

TEST(Download, StatusOutsideSuccessNamesTheStatus) {
  TempDir folder;
  UpdateServer server(folder.path());
  // No route is set, so the server answers 404.
  auto failed = download_package(
      descriptor(server.url("/p.tar.gz"), {.allow_insecure_transport = true}), folder.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Download request failed with status: 404 Not Found");
  // The download asks for raw bytes, where the manifest check asks for JSON.
  EXPECT_EQ(server.requests().back()["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(server.requests().back()["headers"]["User-Agent"], "Zelvar/1.0.1");
}

// The package is written to a file without a name beside the bundle as it arrives, never held
// in memory; both signature forms of the real tool verify against it.
TEST(Download, StreamsThePackageToAnUnnamedFileInTheBundlesFolder) {
  TempDir folder;
  testing::MinisignKey key(folder.path() / "keys");
  UpdateServer server(folder.path() / "server");
  auto package_path = folder.path() / "p.tar.gz";
  std::string content;
  // The letters repeat every 23 bytes, which divides no power of two. A lost or doubled block of
  // 4096 bytes would shift the pattern by 2 letters and show in the comparison.
  for (int i = 0; i < 300000; ++i)
    content += static_cast<char>('a' + i % 23);
  testing::write_file(package_path, content);
  server.set_routes({{"/p.tar.gz", {{"status", 200}, {"body_file", package_path.string()}}}});
  // A new, empty folder, apart from the keys and the server's files, so that a name left by the
  // download would stand out.
  auto apps = folder.path() / "apps";
  std::filesystem::create_directories(apps);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto update = descriptor(server.url("/p.tar.gz"), {.allow_insecure_transport = true});
    // Signs the very file the server sends, so verification succeeds only if the download kept its
    // bytes unchanged.
    update.signature = key.sign(package_path, "version:1.0.2", legacy);
    update.pubkey = key.pubkey();
    auto package = download_package(update, apps);
    ASSERT_TRUE(package) << package.error().message;
    // The package is still open here, so an empty folder means that its file has no name, not that
    // it was already removed.
    EXPECT_TRUE(testing::folder_names(apps).empty());
    ASSERT_EQ(package->size(), content.size());
    std::string written(content.size(), '\0');
    // pread starts at offset 0 wherever writing left the file position, and does not move that
    // position for the reads that follow.
    ASSERT_EQ(pread(package->fd(), written.data(), written.size(), 0),
              static_cast<ssize_t>(content.size()));
    EXPECT_EQ(written, content);
    // Read again from the disk, as the installation checks it.
    auto digest = package->read_digest();
    ASSERT_TRUE(digest);
    // Verification takes the digest computed from the stored file, so read_digest has to succeed
    // first.
    EXPECT_TRUE(verify_update_package(update, *package, *digest));
    // The digest of the downloaded file must equal that of the original, read separately from its
    // own path.
    EXPECT_EQ(*digest, package_digest(testing::read_bytes(package_path)));
  }
}

// A server that stops sending, or sends too little to count, fails the download once the
// transfer has stayed below the minimum speed for the (shortened) time.
TEST(Download, AStalledOrTricklingServerFailsTheDownload) {
  TempDir folder;
  UpdateServer server(folder.path());
  testing::write_file(folder.path() / "p.tar.gz", std::string(100000, 'p'));
  auto body = (folder.path() / "p.tar.gz").string();
  // Both routes answer 200 and name the full 100000 bytes, so the failure can come only from the
  // pace of the body, not from the status.
  server.set_routes(
      {{"/stalled.tar.gz", {{"status", 200}, {"body_file", body}, {"stall_after", 1000}}},
       {"/trickled.tar.gz", {{"status", 200}, {"body_file", body}, {"trickle", 0.05}}}});
  for (const char* path : {"/stalled.tar.gz", "/trickled.tar.gz"}) {
    SCOPED_TRACE(path);
    // The time is cut to 2 seconds to keep the test short; each path still takes at least that
    // long. The message repeats the configured time, so changing one means changing the other.
    auto slow = download_package(
        descriptor(server.url(path),
                   {.allow_insecure_transport = true, .low_speed_time = std::chrono::seconds(2)}),
        folder.path());
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message,
              "the transfer stayed below 1024 bytes per second for 2 seconds");
  }
}

// The program's end abandons a transfer that waits for the server, and starts none after it.
TEST(Download, TheProgramsEndStopsTheTransfer) {
  TempDir folder;
  UpdateServer server(folder.path());
  testing::write_file(folder.path() / "p.tar.gz", "package");
  // The file to wait for is never created, so the server holds its answer and the download can end
  // only by being stopped.
  server.set_routes({{"/held.tar.gz",
                      {{"status", 200},
                       {"body_file", (folder.path() / "p.tar.gz").string()},
                       {"wait_for_file", (folder.path() / "never").string()}}}});
  // Declared before the thread that uses it by reference. The jthread is destroyed first and
  // joins, so the source and the server are still alive while it runs.
  std::stop_source end;
  auto update = descriptor(server.url("/held.tar.gz"),
                           {.allow_insecure_transport = true, .stop = end.get_token()});
  // Waits until the request has reached the server before asking for the stop. An earlier stop
  // would test only the refusal to start, which the second download below covers.
  std::jthread ender([&] {
    if (eventually([&] { return !server.requests().empty(); }))
      end.request_stop();
  });
  // Blocks this thread until the other one requests the stop.
  auto held = download_package(update, folder.path());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "the transfer was cancelled: the program is ending");

  // The descriptor still carries the stopped token, and a stop cannot be taken back.
  auto late = download_package(update, folder.path());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the transfer was cancelled: the program is ending");
  // Still the one request of the first download: the second gave up before contacting the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Download, APackageLargerThanTheLimitIsRefusedWhileReading) {
  TempDir folder;
  UpdateServer server(folder.path());
  testing::write_file(folder.path() / "p.tar.gz", std::string(5000, 'p'));
  server.set_routes(
      {{"/p.tar.gz", {{"status", 200}, {"body_file", (folder.path() / "p.tar.gz").string()}}}});
  // The last argument lowers the limit to 4096 bytes, below the 5000 of the package; the other
  // downloads here leave it at its default.
  auto refused = download_package(
      descriptor(server.url("/p.tar.gz"), {.allow_insecure_transport = true}), folder.path(), 4096);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the response body is larger than the 4096 bytes allowed");
}

// Without the insecure-transport setting, neither a package nor a manifest is fetched over
// plain http: not at its first address, not after a redirect.
TEST(Download, APackageAddressThatIsNotHttpsIsRefused) {
  TempDir folder;
  auto tls = testing::make_self_signed_certificate(folder.path());
  UpdateServer plain(folder.path() / "plain");
  UpdateServer secure(folder.path() / "secure", &tls);
  testing::write_file(folder.path() / "p.tar.gz", "package");
  // The plain server would deliver the package if asked, so an empty request log at the end shows
  // that the program held back, not that the server failed.
  plain.set_routes(
      {{"/p.tar.gz", {{"status", 200}, {"body_file", (folder.path() / "p.tar.gz").string()}}}});
  secure.set_routes({{"/moved.tar.gz", {{"status", 302}, {"location", plain.url("/p.tar.gz")}}}});

  // Empty transfer options leave plain http forbidden.
  auto direct = download_package(descriptor(plain.url("/p.tar.gz"), {}), folder.path());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message,
            "the update server address must use https: " + plain.url("/p.tar.gz"));
  // The other settings are left out because the address is refused before they matter.
  auto found = check_for_release(UpdaterSettings{.endpoints = {plain.url("/latest.json")}},
                                 CheckEnvironment{.transfer = {}});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message,
            "the update server address must use https: " + plain.url("/latest.json"));

  // Naming the certificate lets the first request succeed, so what fails is the redirect and not
  // the TLS handshake.
  auto redirected = download_package(
      descriptor(secure.url("/moved.tar.gz"), {.ca_file = tls.cert.string()}), folder.path());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(secure.request_paths(), std::vector<std::string>{"/moved.tar.gz"});
  // Covers the two direct attempts above as well as the redirect: none of them reached the plain
  // server.
  EXPECT_TRUE(plain.requests().empty());
}

// TLS verification stays on: the test's own certificate is trusted only because the test names
// it, and a redirect may not leave https.
TEST(Https, VerifiesTheServerAndRefusesARedirectToHttp) {
  TempDir folder;
  auto tls = testing::make_self_signed_certificate(folder.path());
  UpdateServer plain(folder.path() / "plain");
  UpdateServer secure(folder.path() / "secure", &tls);
  json manifest = {{"version", "1.0.2"}, {"url", "https://e/p"}, {"signature", "s"}};
  plain.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}}});
  // /hop.json stays on https and /moved.json leaves it. Both lead to a good manifest, so only the
  // scheme of the target separates them.
  secure.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                     {"/moved.json", {{"status", 302}, {"location", plain.url("/latest.json")}}},
                     {"/hop.json", {{"status", 301}, {"location", secure.url("/latest.json")}}}});
  UpdaterSettings settings{.endpoints = {secure.url("/latest.json")}, .pubkey = "k"};
  auto trusted = environment();
  // Replaces the transfer options as a whole, which also drops the permission for plain http that
  // environment() gives.
  trusted.transfer = {.ca_file = tls.cert.string()};

  auto found = check_for_release(settings, trusted);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)->version, "1.0.2");

  settings.endpoints = {secure.url("/hop.json")};
  EXPECT_TRUE(check_for_release(settings, trusted));  // https to https is followed

  // Asked of a server this process has not met yet: TLS sessions are resumed per host and
  // port, and a resumed session is not judged again.
  UpdateServer unmet(folder.path() / "unmet", &tls);
  unmet.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}}});
  auto untrusted = environment();
  // Without a named certificate file, the self-signed certificate has nothing to vouch for it.
  untrusted.transfer = {};
  settings.endpoints = {unmet.url("/latest.json")};
  auto refused = check_for_release(settings, untrusted);
  ASSERT_FALSE(refused);
  // Looks for one word only, since the rest of the text comes from the TLS library and differs
  // between libraries.
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos)
      << refused.error().message;

  settings.endpoints = {secure.url("/moved.json")};
  auto downgraded = check_for_release(settings, trusted);
  ASSERT_FALSE(downgraded);
  // The manifest behind the redirect is valid and would have been accepted, so the empty log shows
  // that the redirect was refused before a request was sent.
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace zelvar
