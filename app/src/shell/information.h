#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/context.h"

namespace zelvar {

// What `zelvar --version` and `zelvar --help` ask for; nothing for the arguments of a launch.
// Like --uninstall, only the first argument names the command, and what follows it is left
// unread.
enum class InformationRequest { Version, Help };
std::optional<InformationRequest> parse_information_request(const std::vector<std::string>& args);

// Prints the product name and version ("Zelvar 1.0.1"), or a short usage in French, on `out`.
// Returns the process's exit status.
int print_information(InformationRequest request, const toolkit::Context& context, std::FILE* out);

}  // namespace zelvar
