#include "shell/user_folders.h"

#include <cstdlib>

namespace zelvar {

toolkit::Result<std::filesystem::path> user_config_folder() {
  // The base-directory rules ignore a relative value, as if the variable were not set.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::filesystem::path(config);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".config";
  return toolkit::fail("cannot find the configuration folder: HOME is not set");
}

}  // namespace zelvar
