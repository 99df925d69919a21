#include "downloads/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>

#include "program/user_folders.h"
#include "toolkit/utf8.h"

namespace zelvar {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxDuplicates = 9999;
constexpr std::string_view kFallbackName = "téléchargement";

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string trim(std::string_view text, std::string_view leading, std::string_view trailing) {
  auto first = text.find_first_not_of(leading);
  if (first == std::string_view::npos)
    return "";
  text.remove_prefix(first);
  auto last = text.find_last_not_of(trailing);
  return std::string(text.substr(0, last + 1));
}

// Where the extension starts ("planning.ics" → 8), the archive's double one included; npos
// without an extension.
std::size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::string_view::npos;
  auto before = name.rfind('.', dot - 1);
  if (before != std::string_view::npos && before > 0 && name.substr(before, dot - before) == ".tar")
    return before;
  return dot;
}

std::string unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

std::optional<std::filesystem::path> absolute(std::string value) {
  if (!value.empty() && value.front() == '/')
    return std::filesystem::path(value);
  return std::nullopt;
}

// The XDG_DOWNLOAD_DIR line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Téléchargements".
std::optional<std::filesystem::path> configured_download_folder(const std::string& home) {
  auto config = user_config_folder();
  if (!config)
    return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(kKey))
      continue;
    std::string value = unquote(line.substr(kKey.size()));
    if (value.starts_with("$HOME"))
      value.replace(0, 5, home);
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    auto folder = absolute(value);
    // A folder set to the home folder itself means "no download folder".
    if (folder && *folder != std::filesystem::path(home))
      return folder;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 8; ++i)
    suffix += kLetters[device() % (sizeof(kLetters) - 1)];
  return suffix;
}

// rename(2) that fails with EEXIST instead of replacing. Filesystems without that flag get a
// hard link and an unlink, which cannot replace either.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::link(from.c_str(), to.c_str()) != 0)
    return errno;
  (void)::unlink(from.c_str());  // the file is in place; a leftover name is only hidden clutter
  return 0;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Only the last component of a path, whichever separator the server used.
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string clean;
  for (char c : suggested) {
    if (!is_control(static_cast<unsigned char>(c)))
      clean += c;
  }
  clean = trim(clean, ". \t", ". \t");
  if (clean.size() > kMaxNameBytes) {
    auto start = extension_start(clean);
    std::string extension = start == std::string::npos ? "" : clean.substr(start);
    if (extension.size() > kMaxNameBytes / 4)
      extension.clear();
    std::string stem = clean.substr(0, start == std::string::npos ? clean.size() : start);
    clean = trim(toolkit::utf8::first_bytes(stem, kMaxNameBytes - extension.size()), " ", ". ") +
            extension;
  }
  if (clean.empty())
    return std::string(kFallbackName);
  return clean;
}

std::string numbered_file_name(std::string_view name, int number) {
  if (number <= 0)
    return std::string(name);
  auto start = extension_start(name);
  std::string mark = " (" + std::to_string(number) + ")";
  if (start == std::string_view::npos)
    return std::string(name) + mark;
  return std::string(name.substr(0, start)) + mark + std::string(name.substr(start));
}

toolkit::Result<std::filesystem::path> download_folder() {
  if (const char* set = std::getenv("XDG_DOWNLOAD_DIR"))
    if (auto folder = absolute(set))
      return *folder;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    return toolkit::fail("cannot find the download folder: HOME is not set");
  if (auto folder = configured_download_folder(home))
    return *folder;
  return std::filesystem::path(home) / "Downloads";
}

toolkit::Result<std::filesystem::path> reserve_temporary_file(const std::filesystem::path& folder,
                                                              std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return toolkit::fail("cannot create " + folder.string() + ": " + error.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = folder / ("." + std::string(name) + "." + random_suffix() + ".part");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST)
      return toolkit::fail("cannot create a file in " + folder.string() + ": " +
                           std::strerror(errno));
  }
  return toolkit::fail("cannot create a file in " + folder.string() + ": every name is taken");
}

toolkit::Result<std::filesystem::path> place_without_replacing(
    const std::filesystem::path& temporary, const std::filesystem::path& folder,
    std::string_view name) {
  // The hidden file was made for the owner alone; the saved file gets the usual mode.
  (void)::chmod(temporary.c_str(), 0644);  // a narrower mode is only less convenient
  for (int number = 0; number <= kMaxDuplicates; ++number) {
    auto target = folder / numbered_file_name(name, number);
    int error = rename_without_replacing(temporary, target);
    if (error == 0)
      return target;
    if (error != EEXIST)
      return toolkit::fail("cannot save " + target.string() + ": " + std::strerror(error));
  }
  return toolkit::fail("cannot save " + std::string(name) + ": every numbered name is taken");
}

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

}  // namespace zelvar
