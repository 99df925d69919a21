#include "shell/desktop_integration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "program/atomic_file.h"
#include "program/user_folders.h"
#include "shell/login_item_files.h"
#include "toolkit/unique_fd.h"

extern char** environ;

namespace zelvar {

namespace fs = std::filesystem;

namespace {

// Desktop entries and icons are small; anything larger is not what we wrote.
constexpr off_t kMaxDesktopFileSize = 4 * 1024 * 1024;

constexpr std::string_view kIconName = "zelvar.png";

// The whole content of a regular file of sensible size; nothing when there is no such file.
std::optional<std::string> read_desktop_file(const fs::path& path) {
  toolkit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxDesktopFileSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool is_ours(std::string_view entry) {
  std::size_t start = 0;
  while (start < entry.size()) {
    auto end = entry.find('\n', start);
    auto line = entry.substr(start, end == std::string_view::npos ? end : end - start);
    if (line == kBundleEntryMark)
      return true;
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return false;
}

// Writes `contents` at `path` unless it already holds exactly that; true when it wrote.
toolkit::Result<bool> write_when_different(const fs::path& path, std::string_view contents) {
  if (auto current = read_desktop_file(path); current && *current == contents)
    return false;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    return toolkit::fail("cannot create " + path.parent_path().string() + ": " + error.message());
  TOOLKIT_TRY(replace_file_atomically(path, contents));
  return true;
}

// The program's icons in a hicolor theme folder, one per size: <size>/apps/zelvar.png.
std::vector<fs::path> icons_below(const fs::path& hicolor) {
  std::vector<fs::path> icons;
  std::error_code error;
  for (auto it = fs::directory_iterator(hicolor, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    auto icon = it->path() / "apps" / kIconName;
    struct stat status {};
    if (lstat(icon.c_str(), &status) == 0 && S_ISREG(status.st_mode))
      icons.push_back(icon);
  }
  return icons;
}

// Runs a desktop tool to its end, with its output dropped; a tool that is not installed is
// skipped like one that fails.
void run_tool(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (auto& part : command)
    argv.push_back(part.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

toolkit::Result<DesktopPlaces> desktop_places() {
  auto data_home = user_data_folder();
  TOOLKIT_TRY(data_home);
  return DesktopPlaces{.data_home = *data_home, .system_data = system_data_folders()};
}

toolkit::Result<std::string> bundle_desktop_entry(std::string_view bundle_entry,
                                                  const fs::path& program) {
  if (has_control_character(program.native()))
    return toolkit::fail("program path contains a line break or control character: " +
                         program.string());
  std::string entry;
  bool has_exec = false;
  std::size_t start = 0;
  while (start < bundle_entry.size()) {
    auto end = bundle_entry.find('\n', start);
    auto line = bundle_entry.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? bundle_entry.size() : end + 1;
    // A TryExec naming the bare program would hide the entry where it is not on PATH; the
    // mark of an earlier copy is added again below.
    if (line.starts_with("TryExec=") || line == kBundleEntryMark)
      continue;
    if (line.starts_with("Exec=") && !has_exec) {
      has_exec = true;
      entry += "Exec=" + exec_argument(program.native(), Quoting::Always) + "\n";
      entry += std::string(kBundleEntryMark) + "\n";
      continue;
    }
    entry.append(line);
    entry += '\n';
  }
  if (!has_exec)
    return toolkit::fail("the bundle's desktop entry has no Exec key");
  return entry;
}

fs::path system_desktop_entry(const DesktopPlaces& places) {
  for (const auto& folder : places.system_data) {
    // A system folder list that names the user's own folder does not make it a system one.
    if (folder == places.data_home)
      continue;
    auto entry = folder / "applications" / kDesktopEntryName;
    if (access(entry.c_str(), F_OK) == 0)
      return entry;
  }
  return {};
}

toolkit::Result<DesktopIntegration> integrate_bundle(const fs::path& bundle,
                                                     const DesktopPlaces& places) {
  if (auto system_entry = system_desktop_entry(places); !system_entry.empty())
    return DesktopIntegration{.skipped = "installed for every user: " + system_entry.string()};

  auto bundle_entry = read_desktop_file(bundle / "share" / "applications" / kDesktopEntryName);
  if (!bundle_entry)
    return toolkit::fail("the bundle at " + bundle.string() + " has no desktop entry");
  auto entry = bundle_desktop_entry(*bundle_entry, bundle / "bin" / "zelvar");
  TOOLKIT_TRY(entry);

  auto entry_path = places.data_home / "applications" / kDesktopEntryName;
  if (auto current = read_desktop_file(entry_path); current && !is_ours(*current))
    return DesktopIntegration{.skipped = "the user's own entry: " + entry_path.string()};

  DesktopIntegration done;
  auto user_hicolor = places.data_home / "icons" / "hicolor";
  auto bundle_hicolor = bundle / "share" / "icons" / "hicolor";
  // Icons first: an entry that appears before its icon would show a blank one.
  for (const auto& icon : icons_below(bundle_hicolor)) {
    auto bytes = read_desktop_file(icon);
    if (!bytes)
      continue;
    auto target = user_hicolor / icon.lexically_relative(bundle_hicolor);
    auto wrote = write_when_different(target, *bytes);
    TOOLKIT_TRY(wrote);
    if (*wrote)
      done.written.push_back(target);
  }
  auto wrote = write_when_different(entry_path, *entry);
  TOOLKIT_TRY(wrote);
  if (*wrote)
    done.written.push_back(entry_path);
  return done;
}

void refresh_desktop_caches(const DesktopPlaces& places) {
  run_tool({"update-desktop-database", "-q", (places.data_home / "applications").string()});
  // -t: the user's hicolor folder has no index.theme of its own.
  run_tool({"gtk-update-icon-cache", "-q", "-t", "-f",
            (places.data_home / "icons" / "hicolor").string()});
}

toolkit::Result<std::vector<fs::path>> remove_desktop_integration(const DesktopPlaces& places) {
  std::vector<fs::path> removed;
  auto entry_path = places.data_home / "applications" / kDesktopEntryName;
  auto entry = read_desktop_file(entry_path);
  if (!entry || !is_ours(*entry))
    return removed;
  if (unlink(entry_path.c_str()) != 0 && errno != ENOENT)
    return toolkit::fail("cannot remove " + entry_path.string() + ": " + std::strerror(errno));
  removed.push_back(entry_path);
  for (const auto& icon : icons_below(places.data_home / "icons" / "hicolor")) {
    if (unlink(icon.c_str()) == 0)
      removed.push_back(icon);
  }
  return removed;
}

}  // namespace zelvar
