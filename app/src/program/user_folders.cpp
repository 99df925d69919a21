/*
 * Works out folder paths from the environment alone, without looking at the disk. The per-user
 * lookups share user_folder, which tries the named variable and then a path below HOME, while the
 * system list is split from its own variable.
 */
#include "program/user_folders.h"

#include <cstdlib>
#include <string_view>

namespace zelvar {

namespace {

// The base-directory rules ignore a relative value, as if the variable were not set.
toolkit::Result<std::filesystem::path> user_folder(const char* variable,
                                                   std::string_view below_home) {
  // An empty value has its terminator at index 0, so it falls through to HOME like a relative one.
  if (const char* value = std::getenv(variable); value && value[0] == '/')
    return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / below_home;
  return toolkit::fail(std::string("cannot find the folder of ") + variable + ": HOME is not set");
}

}  // namespace

toolkit::Result<std::filesystem::path> user_config_folder() {
  if (auto folder = user_folder("XDG_CONFIG_HOME", ".config"))
    return folder;
  return toolkit::fail("cannot find the configuration folder: HOME is not set");
}

toolkit::Result<std::filesystem::path> user_data_folder() {
  return user_folder("XDG_DATA_HOME", ".local/share");
}

toolkit::Result<std::filesystem::path> user_cache_folder() {
  return user_folder("XDG_CACHE_HOME", ".cache");
}

std::vector<std::filesystem::path> system_data_folders() {
  std::vector<std::filesystem::path> folders;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    auto end = rest.find(':');
    // Without a further ':' end is npos and the entry is all that remains. "/a::b:/c" yields "/a"
    // and "/c".
    auto entry = rest.substr(0, end);
    if (!entry.empty() && entry.front() == '/')
      folders.emplace_back(entry);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // Reached also when the variable is set but holds no absolute entry.
  if (folders.empty())
    folders = {"/usr/local/share", "/usr/share"};
  return folders;
}

}  // namespace zelvar
