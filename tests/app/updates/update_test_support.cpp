/*
 * Builds what the updater tests work on: signing keys, packages, bundle folders, odd archives and
 * a local update server. The outside tools run through run_command, which turns a failed tool into
 * a test failure. The server is steered through two files in the test's folder: set_routes
 * replaces the routes file, and requests() parses the log, one JSON value a line. Helpers that
 * must hand back a usable object, such as the server or the program's context, record a failure
 * and abort when they cannot.
 */
#include "update_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "program/context.h"

namespace zelvar::testing {

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  auto text = read_file(path);
  return {text.begin(), text.end()};
}

std::string base64_of_file(const fs::path& path) {
  return base64_encode(read_file(path));
}

// ASSERT_TRUE returns from this function alone, so a caller carries on after a failed command:
// sign(), for example, still goes on to read the signature file. The same macro is why the return
// type has to stay void.
void run_command(const std::vector<std::string>& argv) {
  ChildProcess command(argv, {.output = Output::Pipe, .errors = Errors::ToOutput});
  int status = command.wait();
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a command
  // killed by a signal therefore counts as failed too.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " failed:\n"
                                                             << command.output();
}

MinisignKey::MinisignKey(const fs::path& folder)
    : public_key_(folder / "zelvar-test.pub"), secret_key_(folder / "zelvar-test.key") {
  // -W makes the key without a password, so signing never stops to ask for one. -f replaces a pair
  // already in the folder, so two keys that must differ need two folders.
  run_command(
      {"minisign", "-G", "-W", "-f", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string MinisignKey::sign(const fs::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  // The signature lands beside the signed file: "a.tar.gz" gives "a.tar.gz.minisig". A test that
  // lists that folder will see it.
  auto signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", secret_key_.string(),
                                   "-m",       file.string(),  "-x", signature,
                                   "-t",       trusted_comment};
  // -l asks minisign for its legacy format, which signs the content itself instead of a hash of
  // it.
  if (legacy)
    argv.push_back("-l");
  run_command(argv);
  return base64_of_file(signature);
}

UpdateServer::UpdateServer(const fs::path& folder, const Tls* tls)
    : routes_(folder / "routes.json"), log_(folder / "requests.log"), tls_(tls != nullptr) {
  // Both files exist before the server starts, so requests() gives an empty list, not an error,
  // when nothing has been asked for yet.
  write_file(routes_, "{}");
  write_file(log_, "");
  std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/app/updates/update_server.py";
  std::vector<std::string> argv = {"/usr/bin/python3", script,  "--routes",
                                   routes_.string(),   "--log", log_.string()};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
  }
  // The server's first line is its port. It runs until its input ends: at the latest when this
  // process ends, however it ends, so that no server is left holding the test's output open.
  process_.emplace(argv, ChildOptions{.input = Input::Pipe, .output = Output::Pipe});
  // No line at all gives 0, and so does a line that is no number, because atoi returns 0 for it;
  // the one check below catches both.
  auto line = process_->next_line();
  port_ = line ? std::atoi(line->c_str()) : 0;
  if (port_ <= 0) {
    ADD_FAILURE() << "the update server did not start";
    std::abort();
  }
}

UpdateServer::~UpdateServer() {
  // The end of its input is what stops the server, so the input is closed before the wait.
  process_->close_input();
  (void)process_->wait_for_exit();
}

std::string UpdateServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
  // The temporary file sits in the same folder because a rename is atomic only within one file
  // system; a reader finds either the old routes or the new ones, never half a file.
  auto temporary = routes_;
  temporary += ".tmp";
  write_file(temporary, routes.dump());
  fs::rename(temporary, routes_);
}

// The log is read afresh from its start, so each call gives everything since the server was made,
// not just what came since the last call.
std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> requests;
  std::istringstream lines(read_file(log_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      requests.push_back(nlohmann::json::parse(line));
  }
  return requests;
}

std::vector<std::string> UpdateServer::request_paths() const {
  std::vector<std::string> paths;
  for (auto& request : requests())
    paths.push_back(request["path"].get<std::string>());
  return paths;
}

UpdateServer::Tls make_self_signed_certificate(const fs::path& folder) {
  UpdateServer::Tls tls{.cert = folder / "cert.pem", .key = folder / "key.pem"};
  // Clients match a numeric host against the IP entry of subjectAltName, so the common name alone
  // would not do. -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
  run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
               "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tls.key.string(), "-out",
               tls.cert.string()});
  return tls;
}

// The headers are made in memory through libarchive, so an entry needs no counterpart on disk: a
// device node takes no root rights, and a path may be one that tar would alter.
void write_tar_gz(const fs::path& file, const std::vector<TarEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
  for (auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size belongs to the header, so it must be set before the header is written;
        // libarchive takes no more data than it announces.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      // A hard link is a regular entry that names its target and carries no data, so `content`
      // goes into the header here and is not written as a body below.
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    // EXPECT instead of ASSERT, so that a refused entry is still freed and the archive still
    // closed.
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.path;
    if (item.kind == TarEntry::Kind::File && !item.content.empty())
      archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// The marker is both what bin/zelvar prints and what version.txt holds, so a test can tell
// versions apart by running or by reading. The folder name is fixed, so two bundles need two
// parents.
fs::path make_bundle(const fs::path& parent, const std::string& marker) {
  auto bundle = parent / "Zelvar";
  write_file(bundle / "bin" / "zelvar", "#!/bin/sh\necho " + marker + "\n");
  fs::permissions(bundle / "bin" / "zelvar", fs::perms(0755));
  write_file(bundle / "share" / "zelvar" / "version.txt", marker);
  return bundle;
}

fs::path make_package(const fs::path& folder, const std::string& top, const std::string& marker) {
  auto source = folder / ("source-" + marker);
  write_file(source / top / "bin" / "zelvar", "#!/bin/sh\necho " + marker + "\n");
  fs::permissions(source / top / "bin" / "zelvar", fs::perms(0755));
  write_file(source / top / "share" / "zelvar" / "version.txt", marker);
  fs::create_directories(source / top / "lib");
  // The relative target resolves from lib/ and stays inside `top` wherever the package is
  // unpacked. create_symlink throws if the link exists, so the same `top` and marker cannot be
  // used twice in one folder.
  fs::create_symlink("../share/zelvar/version.txt", source / top / "lib" / "version-link");
  auto package = folder / ("Zelvar-" + marker + ".tar.gz");
  // -C keeps the source folder out of the stored names, which start at `top`, as in
  // "<top>/bin/zelvar".
  run_command({"tar", "-czf", package.string(), "-C", source.string(), top});
  return package;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to be comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

toolkit::Context context_with_updater(const nlohmann::json& updater) {
  auto context = make_context(embedded_sources());
  if (!context) {
    ADD_FAILURE() << context.error().message;
    std::abort();
  }
  context->facility_settings["updater"] = updater;
  return std::move(*context);
}

}  // namespace zelvar::testing
