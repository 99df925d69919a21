#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "child_process.h"
#include "temporary_home.h"
#include "update_test_support.h"

namespace zelvar {
namespace {

using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// The local proxy (connect_proxy.py) on 127.0.0.1: it tunnels CONNECT requests and logs each
// tunnel with the bytes that went through it. It runs until its input ends, at the latest with
// this process.
class ConnectProxy {
 public:
  explicit ConnectProxy(const fs::path& folder) : log_(folder / "tunnels.log") {
    testing::write_file(log_, "");
    std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/app/updates/connect_proxy.py";
    process_.emplace(std::vector<std::string>{"/usr/bin/python3", script, "--log", log_.string()},
                     ChildOptions{.input = Input::Pipe, .output = Output::Pipe});
    auto line = process_->next_line();
    port_ = line ? std::atoi(line->c_str()) : 0;
    if (port_ <= 0) {
      ADD_FAILURE() << "the proxy did not start";
      std::abort();
    }
  }

  int port() const { return port_; }
  std::vector<json> tunnels() const {
    std::vector<json> tunnels;
    std::istringstream lines(testing::read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty())
        tunnels.push_back(json::parse(line));
    }
    return tunnels;
  }

 private:
  fs::path log_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

// Where the proxy is set, as a desktop sets it: the environment entries the program starts with.
struct ProxySetting {
  std::string name;
  std::function<std::vector<std::string>(const TemporaryHome&, int port)> environment;
};

// GNOME's proxy settings, in a settings file of the test's own (GLib's key-file backend), read
// by GLib's resolver for a GNOME session; no proxy variable is set.
std::vector<std::string> desktop_setting(const TemporaryHome& home, int port) {
  testing::write_file(home.config() / "glib-2.0" / "settings" / "keyfile",
                      "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                      "[system/proxy/https]\nhost='127.0.0.1'\nport=" +
                          std::to_string(port) + "\n");
  return {"XDG_CURRENT_DESKTOP=GNOME",
          "GSETTINGS_BACKEND=keyfile",
          "XDG_CONFIG_HOME=" + home.config().string(),
          "https_proxy=",
          "HTTPS_PROXY=",
          "all_proxy=",
          "no_proxy="};
}

// The https_proxy variable, on a desktop without proxy settings of its own.
std::vector<std::string> environment_variable(const TemporaryHome&, int port) {
  return {"XDG_CURRENT_DESKTOP=", "GSETTINGS_BACKEND=keyfile",
          "https_proxy=http://127.0.0.1:" + std::to_string(port), "no_proxy="};
}

const std::vector<ProxySetting> kSettings = {{"desktop setting", desktop_setting},
                                             {"https_proxy variable", environment_variable}};

// An update published on a local HTTPS server, and a bundle of the program (update_probe) that
// trusts the server's certificate as a test setting.
class Published {
 public:
  explicit Published(const fs::path& folder)
      : folder_(folder),
        tls_(testing::make_self_signed_certificate(folder)),
        key_(folder / "keys"),
        server_(folder / "server", &tls_) {
    auto source = folder / "source" / "Zelvar-1.0.2";
    testing::write_file(source / "bin" / "zelvar",
                        "#!/bin/sh\necho started > \"$ZELVAR_PROBE_OUT\"\n");
    fs::permissions(source / "bin" / "zelvar", fs::perms(0755));
    package_ = folder / "Zelvar-1.0.2.tar.gz";
    testing::run_command(
        {"tar", "-czf", package_.string(), "-C", (folder / "source").string(), "Zelvar-1.0.2"});
    json manifest = {{"version", "1.0.2"},
                     {"url", server_.url("/p.tar.gz")},
                     {"signature", key_.sign(package_, "version:1.0.2")}};
    server_.set_routes({{"/latest.json", {{"status", 200}, {"body", manifest.dump()}}},
                        {"/p.tar.gz", {{"status", 200}, {"body_file", package_.string()}}}});
    bundle_ = folder / "apps" / "Zelvar";
    fs::create_directories(bundle_ / "bin");
    fs::copy_file(ZELVAR_UPDATE_PROBE, bundle_ / "bin" / "zelvar");
  }

  // Runs the program with the proxy setting's environment (and `extra`); its exit status, or -1
  // when it did not end in time.
  int run(const TemporaryHome& home, const std::vector<std::string>& proxy_environment,
          const std::vector<std::string>& extra = {}) {
    json updater = {{"endpoints", {server_.url("/latest.json")}}, {"pubkey", key_.pubkey()}};
    std::vector<std::string> environment = {
        "ZELVAR_PROBE_UPDATER=" + updater.dump(), "ZELVAR_PROBE_FOLDER=" + home.root().string(),
        "ZELVAR_PROBE_CA_FILE=" + tls_.cert.string(), "ZELVAR_PROBE_OUT=" + out().string()};
    environment.insert(environment.end(), proxy_environment.begin(), proxy_environment.end());
    environment.insert(environment.end(), extra.begin(), extra.end());
    ChildProcess program({(bundle_ / "bin" / "zelvar").string(), "--minimized"},
                         {.environment = environment});
    auto status = program.wait_for_exit(std::chrono::seconds(60));
    if (!status)
      return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

  // What the new version writes when it starts.
  fs::path out() const { return folder_ / "restarted.txt"; }
  // The server as a CONNECT request names it.
  std::string authority() const { return server_.url("").substr(std::string("https://").size()); }
  std::uintmax_t package_size() const { return fs::file_size(package_); }
  const testing::UpdateServer& server() const { return server_; }

 private:
  fs::path folder_;
  testing::UpdateServer::Tls tls_;
  testing::MinisignKey key_;
  testing::UpdateServer server_;
  fs::path package_;
  fs::path bundle_;
};

// The manifest and the package both come through the proxy the desktop names, and the update
// is installed and started, with the server's certificate checked end to end.
TEST(Proxy, TheCheckAndTheDownloadGoThroughTheDesktopsProxy) {
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    TemporaryHome home;
    TempDir folder;
    ConnectProxy proxy(folder.path());
    Published update(folder.path());

    ASSERT_EQ(update.run(home, setting.environment(home, proxy.port())), 0);
    EXPECT_EQ(testing::read_file(update.out()), "started\n");
    EXPECT_EQ(update.server().request_paths(),
              (std::vector<std::string>{"/latest.json", "/p.tar.gz"}));
    auto tunnels = proxy.tunnels();
    ASSERT_EQ(tunnels.size(), 2u);
    std::uintmax_t received = 0;
    for (auto& tunnel : tunnels) {
      EXPECT_EQ(tunnel.value("connect", ""), update.authority()) << tunnel.dump();
      received += tunnel.value("received", std::uintmax_t{0});
    }
    EXPECT_GT(received, update.package_size());
  }
}

// A proxy that refuses the connection is a failed check like any other: the manual check says
// so with the network library's text, and the server is never asked.
TEST(Proxy, AProxyThatRefusesTheConnectionFailsTheCheck) {
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    TemporaryHome home;
    TempDir folder;
    Published update(folder.path());
    auto report = folder.path() / "told.txt";
    ASSERT_EQ(update.run(home, setting.environment(home, 9),
                         {"ZELVAR_PROBE_MANUAL=1", "ZELVAR_PROBE_REPORT=" + report.string()}),
              0);
    EXPECT_EQ(testing::read_file(report),
              "Vérification impossible|Impossible de joindre le serveur des mises à jour (Could "
              "not connect to proxy server 127.0.0.1: Connection refused).");
    EXPECT_TRUE(update.server().requests().empty());
  }
}

}  // namespace
}  // namespace zelvar
