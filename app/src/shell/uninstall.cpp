/*
 * Recognises the uninstall command and removes what the program wrote for this user. Parsing
 * yields a request; carrying it out first refuses a malformed request or a running instance,
 * before any path is touched. The steps after that are independent: a failed removal prints its
 * message and sets the exit status to 1, and the next step still runs. Removed paths are gathered
 * on the way and printed together at the end.
 */
#include "shell/uninstall.h"

#include <system_error>

#include "program/user_folders.h"
#include "shell/desktop_integration.h"
#include "shell/login_item.h"
#include "shell/single_instance.h"

namespace zelvar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUninstallArgument = "--uninstall";
constexpr std::string_view kPurgeArgument = "--purge";

// The program's own folders: its settings and window state below the user's configuration
// folder (named by the identifier), its web data and cache below the data and cache folders
// (named by the program name, where the web view keeps them).
std::vector<fs::path> data_folders(const toolkit::Context& context) {
  // A base folder that cannot be determined is left out, so the list may be shorter or empty.
  std::vector<fs::path> folders;
  if (auto config = user_config_folder())
    folders.push_back(*config / context.identifier);
  for (auto folder : {user_data_folder(), user_cache_folder()}) {
    if (folder)
      folders.push_back(*folder / context.package_name);
  }
  return folders;
}

}  // namespace

// args[0] is the program itself, so a bare --uninstall makes two elements and --uninstall --purge
// three. A fourth element, or another word in third place, gives an invalid request rather than
// none, so it is not taken for a launch.
std::optional<UninstallRequest> parse_uninstall_request(const std::vector<std::string>& args) {
  // Only the first argument names the command, so every launch keeps its arguments' meaning.
  if (args.size() < 2 || args[1] != kUninstallArgument)
    return std::nullopt;
  if (args.size() == 2)
    return UninstallRequest{};
  if (args.size() == 3 && args[2] == kPurgeArgument)
    return UninstallRequest{.removal = Removal::EverythingElse};
  return UninstallRequest{.valid = false};
}

int uninstall(const UninstallRequest& request, const toolkit::Context& context, std::FILE* out,
              const UninstallSettings& settings) {
  if (!request.valid) {
    std::fprintf(out, "usage : zelvar --uninstall [--purge]\n");
    return 2;
  }
  // An instance left running would save its window state at exit and so create its settings folder
  // again after a purge.
  if (another_instance_runs(settings.socket_folder, context.identifier)) {
    std::fprintf(out, "%s est en cours d'exécution : quittez-le, puis recommencez.\n",
                 context.product_name.c_str());
    return 1;
  }

  std::vector<fs::path> removed;
  int status = 0;
  auto report_failure = [&](const std::string& message) {
    std::fprintf(out, "échec : %s\n", message.c_str());
    status = 1;
  };

  if (auto places = desktop_places()) {
    if (auto gone = remove_desktop_integration(*places)) {
      removed.insert(removed.end(), gone->begin(), gone->end());
      if (!gone->empty())
        refresh_desktop_caches(*places);
    } else {
      report_failure(gone.error().message);
    }
  } else {
    report_failure(places.error().message);
  }

  if (auto manager = make_login_item_manager(context.product_name)) {
    auto path = login_item_path(*manager);
    auto registered = is_registered(*manager);
    if (path && registered && *registered) {
      if (auto unregistered = unregister_login_item(*manager))
        removed.push_back(*path);
      else
        report_failure(unregistered.error().message);
    }
  }

  if (request.removal == Removal::EverythingElse) {
    for (const auto& folder : data_folders(context)) {
      std::error_code error;
      // symlink_status looks at the link itself, so a dangling link still counts as present;
      // remove_all then deletes the link, not its target.
      if (!fs::exists(fs::symlink_status(folder, error)))
        continue;
      fs::remove_all(folder, error);
      if (error)
        report_failure("cannot remove " + folder.string() + ": " + error.message());
      else
        removed.push_back(folder);
    }
  }

  for (const auto& path : removed)
    std::fprintf(out, "supprimé : %s\n", path.c_str());
  // After a failure an empty list does not mean that there was nothing to remove.
  if (removed.empty() && status == 0)
    std::fprintf(out, "Rien à supprimer.\n");
  return status;
}

}  // namespace zelvar
