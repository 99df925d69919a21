// bin/zelvar, the program's entry point. A later launch, while an instance runs, hands its
// command line over to that instance from here and ends: it never maps the toolkit and the web
// engine, which cost far more to load than the hand-over itself. Otherwise it executes the
// program proper (see launcher/entry_point.h) with its arguments unchanged; the program checks for
// a running instance once more, since another launch may have started one meanwhile.
//
// It links nothing but the C library (the C++ runtime is linked in statically).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/entry_point.h"
#include "launcher/hand_over.h"

// The configuration's identifier, which names the instance socket; made for each variant of the
// program (see zelvar_program()).
extern const char kLauncherIdentifier[];

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // `zelvar --uninstall` is an administrative command, not a launch: it never reaches the
  // running instance, and the program carries it out (see shell/uninstall.h).
  bool administrative = args.size() >= 2 && args[1] == "--uninstall";
  if (!administrative &&
      zelvar::hand_over_launch(zelvar::kSharedInstanceFolder, kLauncherIdentifier, args).done()) {
    return 0;
  }

  std::string self = zelvar::canonical_self();
  if (self.empty()) {
    std::fprintf(stderr, "Zelvar: cannot find the path of the launcher: %s\n",
                 std::strerror(errno));
    return 127;
  }
  for (const auto& program : zelvar::program_candidates(self)) {
    if (access(program.c_str(), X_OK) != 0)
      continue;
    if (setenv(zelvar::kEntryPointVariable, self.c_str(), 1) != 0)
      return 127;
    execv(program.c_str(), argv);
    std::fprintf(stderr, "Zelvar: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
  }
  std::fprintf(stderr, "Zelvar: the program lib/zelvar/zelvar-app is missing beside %s\n",
               self.c_str());
  return 127;
}
