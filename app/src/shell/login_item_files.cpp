/*
 * Builds the text that starts a program at login, as an XDG desktop entry or as a Mac property
 * list, from the same LoginCommand. Nothing here touches the disk. Each value gets the escaping of
 * the place it goes to, and the three kinds are not interchangeable. autostart_entry rejects
 * control characters before quoting, because exec_argument would pass them through unchanged.
 */
#include "shell/login_item_files.h"

namespace zelvar {

namespace {

// Characters that make a desktop entry's Exec argument need quotes.
bool is_reserved(char c) {
  // "%" is not listed: exec_argument doubles it, and it needs no quotes.
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

// A value of the "string" type: backslash, line breaks and tabs written as escapes.
std::string entry_string(std::string_view text) {
  // A single pass, so the backslashes added here are not escaped again.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  // A value starting with a space would lose it when read.
  if (!out.empty() && out.front() == ' ')
    out.replace(0, 1, "\\s");
  return out;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  // A single pass keeps the ampersand of an entity just written from being escaped a second time.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string launch_agent_plist(const LoginCommand& command) {
  // Each argument has an element of its own, so spaces in it need no quoting.
  std::string arguments = "<string>" + xml_escape(command.program_path) + "</string>";
  for (auto& argument : command.arguments)
    arguments += "<string>" + xml_escape(argument) + "</string>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "  <dict>\n"
         "  <key>Label</key>\n"
         "  <string>" +
         xml_escape(command.name) +
         "</string>\n"
         "  <key>AssociatedBundleIdentifiers</key>\n"
         "  <array></array>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>" +
         arguments +
         "</array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "  </dict>\n"
         "</plist>";
}

bool has_control_character(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, and
    // accented paths would be refused.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return true;
  }
  return false;
}

std::string exec_argument(std::string_view argument, Quoting quoting) {
  // An empty argument needs the quotes, or it would vanish from the line.
  bool quote = quoting == Quoting::Always || argument.empty();
  for (char c : argument)
    quote = quote || is_reserved(c);
  std::string quoted;
  if (quote)
    quoted += '"';
  for (char c : argument) {
    // Without quotes none of these four can occur, since is_reserved lists them all.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      quoted += '\\';
    quoted += c;
  }
  if (quote)
    quoted += '"';
  // The string escapes come on top of the quoting, and "%" would start a field code.
  std::string value;
  // One backslash in the argument ends as four: quoting makes it two, and this pass doubles both.
  // An argument "50%" becomes 50%% and stays unquoted.
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

toolkit::Result<std::string> autostart_entry(const LoginCommand& command) {
  if (has_control_character(command.program_path)) {
    return toolkit::fail("app path contains a line break or control character: " +
                         command.program_path);
  }
  // The program path is quoted even when it holds nothing reserved; quoting is always allowed.
  std::string exec = exec_argument(command.program_path, Quoting::Always);
  for (auto& argument : command.arguments) {
    if (has_control_character(argument))
      return toolkit::fail("argument contains a line break or control character: " + argument);
    exec += " " + exec_argument(argument);
  }
  // The name goes through entry_string, so a line break in it cannot begin a new key. `exec`
  // already has its string escapes, and a second round would double its backslashes again.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry_string(command.name) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n";
}

}  // namespace zelvar
