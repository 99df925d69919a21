/*
 * Recognises the two informational options and prints their answer. The parser compares one
 * argument with two exact spellings, and its result picks the text that the printer writes to the
 * given stream.
 */
#include "shell/information.h"

#include <fmt/format.h>

#include <string_view>

namespace zelvar {

namespace {

// Matched byte for byte, so neither a short form nor a different case is recognised.
constexpr std::string_view kVersionArgument = "--version";
constexpr std::string_view kHelpArgument = "--help";

}  // namespace

std::optional<InformationRequest> parse_information_request(const std::vector<std::string>& args) {
  // The first entry is the program's own name, so two entries are needed before index 1 may be
  // read.
  if (args.size() < 2)
    return std::nullopt;
  if (args[1] == kVersionArgument)
    return InformationRequest::Version;
  if (args[1] == kHelpArgument)
    return InformationRequest::Help;
  // Only index 1 is compared: "zelvar --minimized --help" ends here and counts as a launch.
  return std::nullopt;
}

int print_information(InformationRequest request, const toolkit::Context& context, std::FILE* out) {
  if (request == InformationRequest::Version) {
    fmt::print(out, "{} {}\n", context.product_name, context.version_text);
  } else {
    fmt::print(out,
               "Utilisation : zelvar [--minimized]\n"
               "Ouvre {0}, ou affiche sa fenêtre si {0} est déjà ouvert.\n"
               "\n"
               "Options :\n"
               "  --minimized          démarrer dans la zone de notification, sans la fenêtre\n"
               "  --uninstall          retirer l'entrée de menu, les icônes et le démarrage à "
               "la connexion\n"
               "  --uninstall --purge  retirer aussi les réglages et les données de {0}\n"
               "  --version            afficher la version et quitter\n"
               "  --help               afficher cette aide et quitter\n",
               context.product_name);
  }
  // A reader that went away (a closed pipe, a full disk) is told by the status.
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

}  // namespace zelvar
