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
#include <string>
#include <vector>

#include "launcher/entry_point.h"
#include "launcher/hand_over.h"

// The configuration's identifier, which names the instance socket; made for each variant of the
// program (see zelvar_program()).
extern const char kLauncherIdentifier[];

namespace {

// The system's reason for a failure, in French: the C library speaks English here, since the
// launcher sets no locale.
std::string french_reason(int error) {
  switch (error) {
    case ENOENT:
      return "fichier introuvable";
    case EACCES:
    case EPERM:
      return "permission refusée";
    case ENOEXEC:
      return "format d'exécutable non reconnu";
    case ENOMEM:
      return "mémoire insuffisante";
    case E2BIG:
      return "liste d'arguments trop longue";
    case ELOOP:
    case ENAMETOOLONG:
      return "chemin trop long ou trop de liens symboliques";
    default:
      return "erreur système " + std::to_string(error);
  }
}

// The launcher's own failures read like the program's fatal start-up errors.
void fail_to_start(const std::string& reason) {
  std::fprintf(stderr, "erreur au démarrage de Zelvar: %s\n", reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // `zelvar --uninstall`, `--version` and `--help` are administrative commands, not launches:
  // they never reach the running instance, and the program answers them (see shell/uninstall.h
  // and shell/information.h).
  bool administrative = args.size() >= 2 &&
                        (args[1] == "--uninstall" || args[1] == "--version" || args[1] == "--help");
  if (!administrative &&
      zelvar::hand_over_launch(zelvar::kSharedInstanceFolder, kLauncherIdentifier, args).done()) {
    return 0;
  }

  std::string self = zelvar::canonical_self();
  if (self.empty()) {
    fail_to_start("chemin du lanceur introuvable (" + french_reason(errno) + ")");
    return 127;
  }
  for (const auto& program : zelvar::program_candidates(self)) {
    if (access(program.c_str(), X_OK) != 0)
      continue;
    if (setenv(zelvar::kEntryPointVariable, self.c_str(), 1) != 0) {
      fail_to_start("environnement impossible à préparer (" + french_reason(errno) + ")");
      return 127;
    }
    execv(program.c_str(), argv);
    fail_to_start("impossible de lancer " + program + " (" + french_reason(errno) + ")");
    return 127;
  }
  fail_to_start("le programme lib/zelvar/zelvar-app est introuvable ou non exécutable à côté de " +
                self);
  return 127;
}
