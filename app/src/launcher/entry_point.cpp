#include "launcher/entry_point.h"

#include <climits>
#include <cstdlib>

namespace zelvar {

std::string take_entry_point() {
  const char* value = std::getenv(kEntryPointVariable);
  std::string path = value ? value : "";
  (void)unsetenv(kEntryPointVariable);  // an invalid name is the only failure, and it is valid
  return path;
}

std::vector<std::string> program_candidates(const std::string& launcher) {
  auto slash = launcher.rfind('/');
  std::string folder = slash == std::string::npos ? "." : launcher.substr(0, slash);
  std::vector<std::string> candidates;
  if (auto parent = folder.rfind('/'); parent != std::string::npos)
    candidates.push_back(folder.substr(0, parent) + "/lib/zelvar/zelvar-app");
  candidates.push_back(folder + "/zelvar-app");
  return candidates;
}

std::string canonical_self() {
  char path[PATH_MAX];
  if (realpath("/proc/self/exe", path) == nullptr)
    return {};
  return path;
}

}  // namespace zelvar
