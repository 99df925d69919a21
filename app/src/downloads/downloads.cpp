#include "downloads/downloads.h"

#include <fmt/format.h>

#include <map>
#include <memory>

#include "downloads/download_files.h"
#include "program/server_address.h"
#include "toolkit/thread_check.h"
#include "toolkit/url.h"

namespace zelvar {

namespace {

constexpr const char* kDoneTitle = "Téléchargement terminé";
constexpr const char* kFailedTitle = "Téléchargement impossible";
constexpr const char* kOpenFolderAction = "open-folder";
constexpr const char* kOpenFolderLabel = "Ouvrir le dossier";

struct Arrival {
  std::filesystem::path folder;
  std::string name;
};

// What the window's downloads wait for, by temporary path. Made with the window, on the main
// thread, where the window reports its downloads.
struct Arrivals {
  toolkit::ThreadChecker thread;
  std::map<std::string, Arrival> by_path;
};

std::string failure_reason(const toolkit::DownloadOutcome& outcome) {
  switch (outcome.failure) {
    case toolkit::DownloadFailure::Network:
      return "le transfert a été interrompu";
    case toolkit::DownloadFailure::Destination:
      return "le fichier n'a pas pu être écrit";
    case toolkit::DownloadFailure::Cancelled:
      return "le téléchargement a été annulé";
    default:
      return outcome.reason.empty() ? "erreur inconnue" : outcome.reason;
  }
}

void notify_failure(toolkit::App& app, const std::string& name, const std::string& reason) {
  app.notifier().show({.title = kFailedTitle, .body = fmt::format("{} : {}", name, reason)},
                      [](toolkit::Result<void>) {
                        // No notification service: nothing else can tell the user.
                      });
}

// A click on the notice opens the saved file with its default application, unless that would
// run what the server sent (a program, a script, an installer...): then, as the notice's button
// does, the folder that holds it. The file is looked at when the click comes, as it is then.
// A failed launch has no one to tell: the notification is already gone.
void act_on_arrival(toolkit::App& app, const std::filesystem::path& saved,
                    const std::string& action) {
  std::string folder = file_uri(saved.parent_path());
  if (action == kOpenFolderAction) {
    (void)app.opener().open_url(folder);
  } else if (action == toolkit::kDefaultNotificationAction) {
    bool runs = app.opener().opening_runs_code(saved.string());
    (void)app.opener().open_url(runs ? folder : file_uri(saved));
  }
}

// Only this one file, saved by the program itself, goes to the opener as a file: address.
void notify_arrival(toolkit::App& app, const std::filesystem::path& saved) {
  toolkit::App* owner = &app;
  app.notifier().show(
      {.title = kDoneTitle,
       .body = saved.filename().string(),
       .actions = {{.id = kOpenFolderAction, .label = kOpenFolderLabel}},
       .on_action = [owner,
                     saved](const std::string& action) { act_on_arrival(*owner, saved, action); }},
      [](toolkit::Result<void>) {
        // The file is saved either way; without a notification service it just arrives.
      });
}

std::optional<std::string> destination(toolkit::App& app, Arrivals& arrivals,
                                       const toolkit::DownloadRequest& request) {
  arrivals.thread.check("download destination");
  std::string name = safe_file_name(request.suggested_name);
  if (!download_allowed(request, server_address())) {
    notify_failure(app, name, "le fichier ne vient pas du serveur de Zelvar");
    return std::nullopt;
  }
  auto folder = download_folder();
  if (!folder) {
    notify_failure(app, name, folder.error().message);
    return std::nullopt;
  }
  auto temporary = reserve_temporary_file(*folder, name);
  if (!temporary) {
    notify_failure(app, name, temporary.error().message);
    return std::nullopt;
  }
  arrivals.by_path[temporary->string()] = Arrival{*folder, name};
  return temporary->string();
}

void finished(toolkit::App& app, Arrivals& arrivals, const toolkit::DownloadOutcome& outcome) {
  arrivals.thread.check("download end");
  auto found = arrivals.by_path.find(outcome.path);
  if (found == arrivals.by_path.end())
    return;
  Arrival arrival = found->second;
  arrivals.by_path.erase(found);
  std::filesystem::path temporary = outcome.path;
  std::error_code ignored;  // a file already gone is what removal wants anyway
  if (outcome.failure != toolkit::DownloadFailure::None) {
    std::filesystem::remove(temporary, ignored);
    // A cancelled download was cancelled by the program (on its way out): nothing to say.
    if (outcome.failure != toolkit::DownloadFailure::Cancelled)
      notify_failure(app, arrival.name, failure_reason(outcome));
    return;
  }
  auto saved = place_without_replacing(temporary, arrival.folder, arrival.name);
  if (!saved) {
    std::filesystem::remove(temporary, ignored);
    notify_failure(app, arrival.name, saved.error().message);
    return;
  }
  notify_arrival(app, *saved);
}

}  // namespace

bool download_allowed(const toolkit::DownloadRequest& request, const std::string& server) {
  auto origin = toolkit::url::parse(server);
  if (!origin)
    return false;
  auto on_server = [&](const std::string& address) {
    auto parsed = toolkit::url::parse(address);
    return parsed && toolkit::url::same_origin(*parsed, *origin);
  };
  auto is_data = [](const std::string& address) {
    auto parsed = toolkit::url::parse(address);
    return parsed && parsed->scheme == "data";
  };
  if (is_data(request.url) && is_data(request.requested_url))
    return on_server(request.page_url);
  return on_server(request.url) && on_server(request.requested_url);
}

toolkit::DownloadHooks download_hooks(toolkit::App& app) {
  auto arrivals = std::make_shared<Arrivals>();
  toolkit::App* owner = &app;
  return toolkit::DownloadHooks{
      .destination =
          [owner, arrivals](const toolkit::DownloadRequest& request) {
            return destination(*owner, *arrivals, request);
          },
      .finished =
          [owner, arrivals](const toolkit::DownloadOutcome& outcome) {
            finished(*owner, *arrivals, outcome);
          },
  };
}

}  // namespace zelvar
