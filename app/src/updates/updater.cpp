#include "updates/updater.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "program/user_notice.h"
#include "shell/private_lock.h"
#include "shell/single_instance.h"
#include "toolkit/app.h"
#include "toolkit/facilities.h"
#include "updates/install.h"
#include "updates/periodic_check.h"
#include "updates/trial.h"
#include "updates/tuning.h"
#include "updates/update_check.h"

namespace zelvar {

namespace {

namespace fs = std::filesystem;

// What this run has to do about a freshly installed version (see trial.h).
struct TrialRun {
  fs::path bundle;
  fs::path lock_folder;  // where the bundle's lock file is (see lock_bundle)
  std::string version;
  bool on_trial = false;
  std::optional<UpdateTrial> rolled_back;  // to tell the user once the desktop is there
  std::stop_source stop;
  std::atomic<bool> confirmed = false;
};

// Starts the bundle's executable in place of this process, with the same arguments. Returns
// only when that fails.
toolkit::Error start_bundle(const fs::path& bundle, const std::vector<std::string>& args) {
  auto executable = (bundle / "bin" / "zelvar").string();
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty())
    argv.push_back(executable.data());
  argv.push_back(nullptr);
  execv(executable.c_str(), argv.data());
  return {"cannot start the previous version " + executable + ": " + std::strerror(errno)};
}

toolkit::Result<void> init_updater(toolkit::App& app,
                                   const std::shared_ptr<PeriodicCheckControl>& control,
                                   const std::shared_ptr<TrialRun>& trial) {
  auto settings =
      read_updater_settings(app.context().facility_settings.value("updater", nlohmann::json()));
  TOOLKIT_TRY(settings);
  if (auto secure = check_endpoints_are_secure(*settings); !secure)
    return secure;
  auto bundle = bundle_of(updated_executable(app));
  auto lock_folder = private_lock_folder(app.context().identifier);
  // Only the instance counts its start: a launch that runs on beside it without the instance
  // socket (or, with the lock taken away, a second instance) must not bring a roll-back closer.
  auto role = app.states().get<InstanceRole>();
  bool owns_instance = !role || role->listening;
  if (bundle && lock_folder && owns_instance) {
    trial->bundle = *bundle;
    trial->lock_folder = *lock_folder;
    trial->version = app.context().version.to_string();
    // Here, right after the single-instance check and before the display opens: a version that
    // ends abnormally anywhere later in its start has been counted.
    auto start = begin_trial_start(*bundle, *lock_folder, trial->version);
    switch (start.action) {
      case TrialStart::Action::RollBack:
        // Nothing of this run needs undoing: the instance socket is closed on exec and found
        // stale by the next start, and the display is not open yet.
        return std::unexpected(start_bundle(*bundle, app.args()));
      case TrialStart::Action::RolledBack:
        trial->rolled_back = start.trial;
        break;
      case TrialStart::Action::Trying:
        trial->on_trial = true;
        break;
      case TrialStart::Action::None:
        break;
    }
    // In the background and under the folder's lock: what an earlier run or another process
    // left beside the bundle, except the previous bundle of a version on trial.
    std::thread([bundle = *bundle, locks = *lock_folder] {
      clean_install_leftovers(bundle, locks);
    }).detach();
  }
  app.states().add<PeriodicCheckControl>(control);
  return {};
}

// Waits until the version on trial has stayed up for the trial period after its ready state,
// then keeps it for good.
void run_trial(toolkit::App& app, const std::shared_ptr<TrialRun>& trial) {
  auto period = updater_tuning(app).trial_period;
  std::thread([trial, period] {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    auto stop = trial->stop.get_token();
    (void)wake.wait_for(lock, stop, period, [] { return false; });  // only time or a stop
    if (stop.stop_requested())
      return;
    confirm_trial(trial->bundle, trial->lock_folder, trial->version);
    trial->confirmed = true;
  }).detach();
}

void on_trial_run_event(toolkit::App& app, const std::shared_ptr<TrialRun>& trial,
                        const toolkit::RunEvent& event) {
  if (event.kind == toolkit::RunEventKind::Ready) {
    if (trial->rolled_back) {
      notify_user(app, "Mise à jour annulée",
                  fmt::format("Zelvar {} n'a pas pu démarrer. La version {} a été rétablie.",
                              trial->rolled_back->version, trial->rolled_back->previous_version));
      trial->rolled_back.reset();
    }
    if (trial->on_trial)
      run_trial(app, trial);
  } else if (event.kind == toolkit::RunEventKind::Exit) {
    trial->stop.request_stop();
    // An orderly exit is no failed start, even before the trial period is over.
    if (trial->on_trial && !trial->confirmed)
      end_trial_start(trial->bundle, trial->lock_folder, trial->version);
  }
}

// "updater.check": the offered update's version, date and notes, or null when nothing newer is
// offered. The page permissions grant it to no page.
bool on_check_operation(toolkit::App& app, toolkit::Invocation& call) {
  app.spawn([&app, responder = call.responder] {
    auto prepared = prepare_update_check(app);
    auto found = prepared ? check_for_release(prepared->settings, prepared->environment)
                          : std::unexpected(prepared.error());
    app.post([found = std::move(found), responder] {
      if (!found) {
        responder.reject(found.error().message);
      } else if (!*found) {
        responder.resolve(nullptr);
      } else {
        const auto& update = **found;
        responder.resolve({{"version", update.version},
                           {"currentVersion", update.current_version},
                           {"date", update.pub_date ? nlohmann::json(*update.pub_date) : nullptr},
                           {"body", update.notes ? nlohmann::json(*update.notes) : nullptr}});
      }
    });
  });
  return true;
}

}  // namespace

toolkit::Facility updater_facility() {
  auto control = std::make_shared<PeriodicCheckControl>();
  auto trial = std::make_shared<TrialRun>();
  toolkit::Facility facility{.name = "updater", .page_namespace = "updater"};
  facility.init = [control, trial](toolkit::App& app) { return init_updater(app, control, trial); };
  facility.on_run_event = [control, trial](toolkit::App& app, const toolkit::RunEvent& event) {
    if (event.kind == toolkit::RunEventKind::Exit)
      control->stop.request_stop();
    on_trial_run_event(app, trial, event);
  };
  facility.operations["check"] = on_check_operation;
  facility.page_script = toolkit::namespace_script(facility.page_namespace, {"check"});
  return facility;
}

}  // namespace zelvar
