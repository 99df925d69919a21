// The files that start the program at login: the XDG autostart entry, and the launch agent
// property list kept for the Mac.
//
// Input: NUL-separated fields: the entry's name, the program path, then the arguments. Each is
// made valid UTF-8 first, as the program does with the path it finds.
// Properties: an entry is written exactly when no path or argument holds a control character;
// a written entry, read by GLib's desktop-file reader and split into a command line as a
// desktop does, gives back the name, the program and every argument unchanged; the property
// list's argument strings read back to the program and its arguments.

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/login_item_files.h"
#include "toolkit/utf8.h"

namespace {

bool has_control_character(std::string_view text, std::string_view allowed = {}) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string_view::npos)
      return true;
  }
  return false;
}

// The Exec value with its field codes expanded: "%%" is a literal '%', no other code is used.
std::string expand_field_codes(std::string_view exec) {
  std::string expanded;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%') {
      fuzz::check(i + 1 < exec.size() && exec[i + 1] == '%', "Exec holds no field code but %%",
                  exec);
      ++i;
    }
    expanded += exec[i];
  }
  return expanded;
}

// Reads an entry as a desktop does: GKeyFile for the values, then the Exec line as a command.
void check_entry_reads_back(const std::string& entry, const zelvar::LoginCommand& command) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool loaded =
      g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error);
  fuzz::check(loaded, "the entry loads as a desktop file", error ? error->message : entry);
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  fuzz::check(name != nullptr && exec != nullptr, "the entry has a Name and an Exec", entry);
  if (!has_control_character(command.name, "\t\n\r"))
    fuzz::check(command.name == name, "the name reads back", entry);

  gchar** argv = nullptr;
  bool parsed = g_shell_parse_argv(expand_field_codes(exec).c_str(), nullptr, &argv, &error);
  fuzz::check(parsed, "the Exec line splits into a command line", error ? error->message : exec);
  std::vector<std::string> expected = {command.program_path};
  expected.insert(expected.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> read(argv, argv + g_strv_length(argv));
  fuzz::check(read == expected, "the program and its arguments read back", exec);

  g_strfreev(argv);
  g_free(exec);
  g_free(name);
  g_key_file_free(file);
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced)
      out += text[i];
  }
  return out;
}

void check_plist_arguments(const std::string& plist, const zelvar::LoginCommand& command) {
  constexpr std::string_view kStart = "<key>ProgramArguments</key>\n  <array>";
  auto at = plist.find(kStart);
  fuzz::check(at != std::string::npos, "the property list has its arguments", plist);
  std::string_view rest = std::string_view(plist).substr(at + kStart.size());
  std::vector<std::string> read;
  while (rest.starts_with("<string>")) {
    rest.remove_prefix(8);
    auto end = rest.find('<');
    fuzz::check(rest.substr(end).starts_with("</string>"), "an argument is one XML text", plist);
    read.push_back(xml_unescape(rest.substr(0, end)));
    rest.remove_prefix(end + 9);
  }
  fuzz::check(rest.starts_with("</array>"), "the argument list ends", plist);
  std::vector<std::string> expected = {command.program_path};
  expected.insert(expected.end(), command.arguments.begin(), command.arguments.end());
  fuzz::check(read == expected, "the property list's arguments read back", plist);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::fields(data, size);
  zelvar::LoginCommand command{.name = toolkit::utf8::make_valid(parts[0]),
                               .program_path = toolkit::utf8::make_valid(fuzz::field(parts, 1))};
  for (std::size_t i = 2; i < parts.size(); ++i)
    command.arguments.push_back(toolkit::utf8::make_valid(parts[i]));

  bool writable = !has_control_character(command.program_path);
  for (auto& argument : command.arguments)
    writable = writable && !has_control_character(argument);
  auto entry = zelvar::autostart_entry(command);
  fuzz::check(entry.has_value() == writable,
              "an entry is written exactly when no path or argument holds a control character");
  if (entry)
    check_entry_reads_back(*entry, command);

  check_plist_arguments(zelvar::launch_agent_plist(command), command);
  return 0;
}
