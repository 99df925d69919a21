#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/context.h"

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"

namespace zelvar::testing {

namespace fs = std::filesystem;

using zelvar::base64_encode;
using zelvar::read_file;
using zelvar::TempDir;

// Runs a program (searched in PATH) with no standard input; fails the test when it does not end
// with status 0, showing what it printed.
void run_command(const std::vector<std::string>& argv);

void write_file(const fs::path& path, const std::string& content);
std::vector<std::uint8_t> read_bytes(const fs::path& path);
std::string base64_of_file(const fs::path& path);

// A minisign key pair made by the real minisign tool, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& folder);
  // The configuration form: base64 of the public-key file.
  std::string pubkey() const { return base64_of_file(public_key_); }
  // Signs `file` and returns base64 of the signature file, as a manifest carries it.
  std::string sign(const fs::path& file, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  fs::path public_key_;
  fs::path secret_key_;
};

// The local update server (update_server.py) on 127.0.0.1, plain or with TLS.
class UpdateServer {
 public:
  struct Tls {
    fs::path cert;
    fs::path key;
  };
  explicit UpdateServer(const fs::path& folder, const Tls* tls = nullptr);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const;
  // Replaces the routes, atomically: the next request sees all of them.
  void set_routes(const nlohmann::json& routes);
  // The requests received so far: {"path": ..., "headers": {...}} each.
  std::vector<nlohmann::json> requests() const;
  std::vector<std::string> request_paths() const;

 private:
  fs::path routes_;
  fs::path log_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
  bool tls_ = false;
};

// A self-signed certificate for 127.0.0.1 made by openssl.
UpdateServer::Tls make_self_signed_certificate(const fs::path& folder);

// One entry of a hand-made tar.gz.
struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink, CharDevice, Fifo } kind = Kind::File;
  std::string path;
  std::string content;  // file content, or the link target
  int mode = 0644;
};

// Writes a gzip tar with exactly these entries, in order.
void write_tar_gz(const fs::path& file, const std::vector<TarEntry>& entries);

// A bundle folder "<parent>/Zelvar" with bin/zelvar holding `marker` and a data file.
fs::path make_bundle(const fs::path& parent, const std::string& marker);

// A package made by the real tar from a folder "<top>" holding bin/zelvar with `marker`.
fs::path make_package(const fs::path& folder, const std::string& top, const std::string& marker);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const fs::path& folder);

// The application context of the program with its own updater settings.
toolkit::Context context_with_updater(const nlohmann::json& updater);

}  // namespace zelvar::testing
