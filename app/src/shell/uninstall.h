#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/context.h"

namespace zelvar {

// What `zelvar --uninstall [--purge]` asks for; nothing for the arguments of a launch.
enum class Removal {
  DesktopFiles,   // the desktop entry, icons and login item the program wrote
  EverythingElse  // those and the program's settings, window state and web data (--purge)
};
struct UninstallRequest {
  Removal removal = Removal::DesktopFiles;
  bool valid = true;  // false for --uninstall followed by anything but --purge
};
std::optional<UninstallRequest> parse_uninstall_request(const std::vector<std::string>& args);

struct UninstallSettings {
  std::string socket_folder = "/tmp";  // where a running instance listens
};

// Carries out an uninstall request: refuses while an instance runs, otherwise removes what the
// program wrote for this user and prints each path removed on `out`. Returns the process's
// exit status.
int uninstall(const UninstallRequest& request, const toolkit::Context& context, std::FILE* out,
              const UninstallSettings& settings = {});

}  // namespace zelvar
