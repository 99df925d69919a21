#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <set>
#include <thread>

#include "child_process.h"
#include "temporary_home.h"
#include "update_test_support.h"
#include "updates/install.h"
#include "updates/trial.h"

namespace zelvar {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// The probe or a program of the bundle, with `extra_env` ("NAME=value") in its environment.
ChildProcess spawn(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env = {}) {
  return ChildProcess(argv, {.environment = extra_env});
}

// The exit status, or -1 when the process did not end within `limit` (it is killed then).
int wait_for(ChildProcess&& process, std::chrono::seconds limit) {
  auto status = process.wait_for_exit(limit);
  if (!status) {
    process.signal(SIGKILL);
    process.wait();
    return -1;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// A package large enough that an installation takes a while: 300 files of random bytes.
fs::path make_large_package(const fs::path& folder) {
  auto top = folder / "source" / "Zelvar-next";
  testing::write_file(top / "bin" / "zelvar", "#!/bin/sh\necho new\n");
  fs::permissions(top / "bin" / "zelvar", fs::perms(0755));
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string content(64 * 1024, '\0');
    for (auto& c : content)
      c = static_cast<char>(random());
    testing::write_file(top / "share" / std::to_string(i / 30) / (std::to_string(i) + ".bin"),
                        content);
  }
  testing::write_file(top / "share" / "zelvar" / "version.txt", "new");
  auto package = folder / "next.tar.gz";
  testing::run_command(
      {"tar", "-czf", package.string(), "-C", (folder / "source").string(), "Zelvar-next"});
  return package;
}

size_t file_count(const fs::path& folder) {
  size_t count = 0;
  for (auto& entry : fs::recursive_directory_iterator(folder))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// Killed at any moment, an installation leaves the bundle whole, old or new, and the next start
// clears what it left beside it.
TEST(InstallProcess, AKilledInstallationLeavesARunnableBundle) {
  TempDir folder;
  auto package = make_large_package(folder.path());
  auto apps = folder.path() / "apps";
  // How long a whole installation takes here, to spread the kills over it.
  auto whole = testing::make_bundle(folder.path() / "timing", "old");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(spawn({ZELVAR_UPDATE_PROBE, "install", package.string(), whole.string()}),
                     std::chrono::seconds(60)),
            0);
  auto duration = std::chrono::steady_clock::now() - started;

  std::set<std::string> seen;
  for (int step = 0; step <= 12; ++step) {
    auto delay = duration * step / 10;
    SCOPED_TRACE(std::chrono::duration<double>(delay).count());
    fs::remove_all(apps);
    auto bundle = testing::make_bundle(apps, "old");
    auto install = spawn({ZELVAR_UPDATE_PROBE, "install", package.string(), bundle.string()});
    std::this_thread::sleep_for(delay);
    install.signal(SIGKILL);
    install.wait();

    auto version = testing::read_file(bundle / "share" / "zelvar" / "version.txt");
    seen.insert(version);
    if (version == "old") {
      EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), "#!/bin/sh\necho old\n");
      EXPECT_EQ(file_count(bundle), 2u);
    } else {
      ASSERT_EQ(version, "new");
      EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), "#!/bin/sh\necho new\n");
      EXPECT_EQ(file_count(bundle), 302u);
    }
    remove_install_leftovers(find_install_leftovers(bundle));
    EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
  }
  // Some kills landed before the swap (and, unless the machine was very slow, some after).
  EXPECT_TRUE(seen.contains("old"));
}

// The real program path: the automatic check installs the update, and the restart executes the
// bundle's bin/zelvar, now the new one, with the arguments the program was started with.
TEST(InstallProcess, TheRestartRunsTheNewBundleWithTheSameArguments) {
  TemporaryHome home;
  TempDir folder;
  testing::MinisignKey key(folder.path() / "keys");
  testing::UpdateServer server(folder.path() / "server");
  auto apps = folder.path() / "apps";
  auto bundle = apps / "Zelvar";
  fs::create_directories(bundle / "bin");
  fs::copy_file(ZELVAR_UPDATE_PROBE, bundle / "bin" / "zelvar");

  auto source = folder.path() / "source" / "Zelvar-1.0.2";
  testing::write_file(source / "bin" / "zelvar",
                      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ZELVAR_PROBE_OUT\"\n");
  fs::permissions(source / "bin" / "zelvar", fs::perms(0755));
  auto package = folder.path() / "Zelvar-1.0.2.tar.gz";
  testing::run_command(
      {"tar", "-czf", package.string(), "-C", (folder.path() / "source").string(), "Zelvar-1.0.2"});
  json manifest = {{"version", "1.0.2"},
                   {"url", server.url("/p.tar.gz")},
                   {"signature", key.sign(package, "version:1.0.2")}};
  server.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                     {"/p.tar.gz", {{"status", 200}, {"body_file", package.string()}}}});
  json updater = {{"endpoints", {server.url("/latest.json")}},
                  {"pubkey", key.pubkey()},
                  {"dangerousInsecureTransportProtocol", true}};

  auto out = folder.path() / "restarted-with.txt";
  auto program = (bundle / "bin" / "zelvar").string();
  ASSERT_EQ(wait_for(spawn({program, "--minimized", "--flag", "two words"},
                           {"ZELVAR_PROBE_UPDATER=" + updater.dump(),
                            "ZELVAR_PROBE_FOLDER=" + home.root().string(),
                            "ZELVAR_PROBE_OUT=" + out.string()}),
                     std::chrono::seconds(60)),
            0);
  EXPECT_EQ(testing::read_file(out), program + "\n--minimized\n--flag\ntwo words\n");
  EXPECT_EQ(server.request_paths(), (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
  // The previous version waits beside the bundle for the next start of the real program.
  auto leftovers = find_install_leftovers(bundle);
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_TRUE(fs::exists(leftovers[0] / "bin" / "zelvar"));
}

// A new version that ends abnormally at its start, twice in a row, is replaced at the next start
// by the previous one, which tells the user once. Both versions are the program itself
// (update_probe), the update a real package signed by the real minisign.
TEST(InstallProcess, ANewVersionThatCrashesTwiceAtStartBringsThePreviousOneBack) {
  TemporaryHome home;
  TempDir folder;
  testing::MinisignKey key(folder.path() / "keys");
  testing::UpdateServer server(folder.path() / "server");
  auto apps = folder.path() / "apps";
  auto bundle = apps / "Zelvar";
  fs::create_directories(bundle / "bin");
  fs::copy_file(ZELVAR_UPDATE_PROBE, bundle / "bin" / "zelvar");

  // 1.0.2: the same program, which aborts right after its start-up.
  auto source = folder.path() / "source" / "Zelvar-1.0.2";
  fs::create_directories(source / "bin");
  fs::copy_file(ZELVAR_UPDATE_PROBE, source / "bin" / "zelvar");
  testing::write_file(source / "share" / "zelvar" / "probe-version", "1.0.2");
  testing::write_file(source / "share" / "zelvar" / "probe-crash", "");
  auto package = folder.path() / "Zelvar-1.0.2.tar.gz";
  testing::run_command(
      {"tar", "-czf", package.string(), "-C", (folder.path() / "source").string(), "Zelvar-1.0.2"});
  json manifest = {{"version", "1.0.2"},
                   {"url", server.url("/p.tar.gz")},
                   {"signature", key.sign(package, "version:1.0.2")}};
  server.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                     {"/p.tar.gz", {{"status", 200}, {"body_file", package.string()}}}});
  json updater = {{"endpoints", {server.url("/latest.json")}},
                  {"pubkey", key.pubkey()},
                  {"dangerousInsecureTransportProtocol", true}};
  auto report = folder.path() / "told.txt";
  std::vector<std::string> env = {"ZELVAR_PROBE_UPDATER=" + updater.dump(),
                                  "ZELVAR_PROBE_FOLDER=" + home.root().string(),
                                  "ZELVAR_PROBE_REPORT=" + report.string()};
  auto program = (bundle / "bin" / "zelvar").string();

  // 1.0.1 installs 1.0.2 and restarts into it, which aborts: the first failed start.
  EXPECT_EQ(wait_for(spawn({program, "--minimized"}, env), std::chrono::seconds(60)),
            128 + SIGABRT);
  EXPECT_TRUE(fs::exists(bundle / "share" / "zelvar" / "probe-crash"));
  // From now on the server offers nothing, so the version that comes back stays.
  server.set_routes({{"/latest.json", {{"status", 204}}}});
  // The second failed start, as the user launches it again.
  EXPECT_EQ(wait_for(spawn({program, "--minimized"}, env), std::chrono::seconds(60)),
            128 + SIGABRT);
  EXPECT_TRUE(fs::exists(bundle / "share" / "zelvar" / "probe-crash"));

  // The third start puts 1.0.1 back and starts it, which tells the user and (here) ends.
  EXPECT_EQ(wait_for(spawn({program, "--minimized"}, env), std::chrono::seconds(60)), 0);
  EXPECT_FALSE(fs::exists(bundle / "share" / "zelvar" / "probe-crash"));
  EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), testing::read_file(ZELVAR_UPDATE_PROBE));
  EXPECT_EQ(testing::read_file(report),
            "Mise à jour annulée|Zelvar 1.0.2 n'a pas pu démarrer. La version 1.0.1 a été "
            "rétablie.");
  // The record now only keeps the version that failed from being installed again.
  EXPECT_EQ(refused_version(bundle), "1.0.2");

  // Told once: the next start says nothing (and is stopped once it has run a while).
  fs::remove(report);
  // Deliberate: it keeps running.
  EXPECT_EQ(wait_for(spawn({program, "--minimized"}, env), std::chrono::seconds(3)), -1);
  EXPECT_FALSE(fs::exists(report));
  // The version that failed was removed as a leftover by a start of the previous one.
  EXPECT_EQ(testing::folder_names(apps),
            (std::vector<std::string>{".Zelvar.update.json", "Zelvar"}));
  EXPECT_EQ(refused_version(bundle), "1.0.2");
}

}  // namespace
}  // namespace zelvar
