#include "updates/pending.h"

#include <fmt/format.h>

#include "program/records.h"
#include "program/user_notice.h"
#include "shell/private_lock.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/pending_update.h"
#include "updates/tuning.h"

namespace zelvar {

void store_pending_update(toolkit::App& app, DownloadedUpdate update) {
  app.state<PendingUpdate>()->update.set(
      std::make_shared<const DownloadedUpdate>(std::move(update)));
}

void relabel_update_item(toolkit::App& app, const std::string& version) {
  auto item = app.state<UpdateItem>()->item.get();
  if (!item)
    return;
  auto label = fmt::format("Installer la mise à jour {} et redémarrer", version);
  app.post_and_wait([&item, &label] {
    // A label that cannot change only leaves the old text; the announcement still follows.
    (void)item->set_text(label);
  });
}

InstallOutcome install_pending_update(toolkit::App& app, std::function<void()> reported) {
  // Taken out first, so that a second trigger at the same moment finds nothing to install.
  std::shared_ptr<const DownloadedUpdate> pending = app.state<PendingUpdate>()->update.take();
  if (!pending)
    return InstallOutcome::NothingPending;

  // Read again from the file: what is installed is what is on disk now.
  auto digest = pending->package.read_digest();
  auto installed = digest ? verify_update_package(pending->update, pending->package, *digest)
                          : toolkit::Result<void>(std::unexpected(digest.error()));
  if (installed) {
    installed = [&]() -> toolkit::Result<void> {
      auto bundle = bundle_of(updated_executable(app));
      TOOLKIT_TRY(bundle);
      auto lock_folder = private_lock_folder(app.context().identifier);
      TOOLKIT_TRY(lock_folder);
      return install_package_file(pending->package, *bundle, *lock_folder,
                                  {.version = pending->update.version,
                                   .previous_version = pending->update.current_version});
    }();
  }
  pending.reset();
  if (!installed) {
    notify_user(app, "Mise à jour impossible",
                fmt::format("L'installation n'a pas pu démarrer ({}). Nouvel essai plus tard.",
                            installed.error().message),
                std::move(reported));
    return InstallOutcome::Failed;
  }
  app.restart();
  return InstallOutcome::Restarting;
}

}  // namespace zelvar
