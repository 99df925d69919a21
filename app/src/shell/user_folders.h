#pragma once

#include <filesystem>

#include "toolkit/error.h"

namespace zelvar {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// $HOME/.config. Fails when neither gives an absolute path.
[[nodiscard]] toolkit::Result<std::filesystem::path> user_config_folder();

}  // namespace zelvar
