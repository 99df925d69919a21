#include "launcher/entry_point.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace zelvar {

namespace {

// The path with every link and "." or ".." resolved; empty when it does not exist.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr)
    return {};
  return resolved;
}

bool is_executable_file(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string take_entry_point() {
  const char* value = std::getenv(kEntryPointVariable);
  std::string path = value ? value : "";
  (void)unsetenv(kEntryPointVariable);  // an invalid name is the only failure, and it is valid
  return verified_entry_point(path, canonical_self());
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

std::string verified_entry_point(const std::string& claimed, const std::string& self) {
  std::string launcher = canonical(claimed);
  if (launcher.empty() || self.empty() || !is_executable_file(launcher))
    return {};
  for (const auto& program : program_candidates(launcher)) {
    if (access(program.c_str(), X_OK) != 0)
      continue;
    // The launcher runs the first candidate it can execute: that one has to be this process.
    return canonical(program) == self ? launcher : std::string();
  }
  return {};
}

std::string canonical_self() {
  return canonical("/proc/self/exe");
}

}  // namespace zelvar
