#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// What the system needs to start a program at login: its name, the program and its arguments.
struct LoginCommand {
  std::string name;
  std::string program_path;
  std::vector<std::string> arguments;
};

// Text for XML element content: "&", "<" and ">" escaped.
std::string xml_escape(std::string_view text);

// The per-user launch agent the Mac reads at login (~/Library/LaunchAgents/<name>.plist): an
// XML property list with Label, an empty AssociatedBundleIdentifiers, ProgramArguments and
// RunAtLoad, without a final line break.
std::string launch_agent_plist(const LoginCommand& command);

// True for text holding a line break or another control character, which no line of a
// desktop entry can carry.
bool has_control_character(std::string_view text);

// One argument of a desktop entry's Exec key. Arguments holding a character the format
// reserves are put in double quotes, with '"', '`', '$' and '\' escaped by a backslash; then,
// since the key's value is itself a string with escapes, every backslash is doubled; "%"
// becomes "%%" so that it is not read as a field code.
enum class Quoting { WhenNeeded, Always };
std::string exec_argument(std::string_view argument, Quoting quoting = Quoting::WhenNeeded);

// The XDG autostart entry ($XDG_CONFIG_HOME/autostart/<name>.desktop) that runs the program at
// login. Fails for a program path or argument with a line break or another control character:
// the Exec line cannot carry one that every desktop reads alike.
[[nodiscard]] toolkit::Result<std::string> autostart_entry(const LoginCommand& command);

}  // namespace zelvar
