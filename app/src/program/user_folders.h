#pragma once

#include <filesystem>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// $HOME/.config. Fails when neither gives an absolute path.
[[nodiscard]] toolkit::Result<std::filesystem::path> user_config_folder();

// The per-user data folder: $XDG_DATA_HOME, otherwise $HOME/.local/share.
[[nodiscard]] toolkit::Result<std::filesystem::path> user_data_folder();

// The per-user cache folder: $XDG_CACHE_HOME, otherwise $HOME/.cache.
[[nodiscard]] toolkit::Result<std::filesystem::path> user_cache_folder();

// The system's data folders, in order: the absolute entries of $XDG_DATA_DIRS, otherwise
// /usr/local/share and /usr/share. A program installed for every user keeps its desktop entry
// in one of them.
std::vector<std::filesystem::path> system_data_folders();

}  // namespace zelvar
