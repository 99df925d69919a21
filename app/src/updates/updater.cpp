#include "updates/updater.h"

#include <thread>

#include "toolkit/app.h"
#include "toolkit/facilities.h"
#include "updates/install.h"
#include "updates/periodic_check.h"
#include "updates/tuning.h"
#include "updates/update_check.h"

namespace zelvar {

namespace {

toolkit::Result<void> init_updater(toolkit::App& app,
                                   const std::shared_ptr<PeriodicCheckControl>& control) {
  auto settings =
      read_updater_settings(app.context().facility_settings.value("updater", nlohmann::json()));
  if (!settings)
    return std::unexpected(settings.error());
  if (auto secure = check_endpoints_are_secure(*settings); !secure)
    return secure;
  if (auto bundle = bundle_of(updated_executable(app))) {
    // Listed now, removed in the background: only what is there at the start goes, never the
    // temporary folder of an installation that this run begins later.
    auto leftovers = find_install_leftovers(*bundle);
    if (!leftovers.empty())
      std::thread([leftovers] { remove_install_leftovers(leftovers); }).detach();
  }
  app.states().add<PeriodicCheckControl>(control);
  return {};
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
  toolkit::Facility facility{.name = "updater", .page_namespace = "updater"};
  facility.init = [control](toolkit::App& app) { return init_updater(app, control); };
  facility.on_run_event = [control](toolkit::App&, const toolkit::RunEvent& event) {
    if (event.kind == toolkit::RunEventKind::Exit)
      control->stop.request_stop();
  };
  facility.operations["check"] = on_check_operation;
  facility.page_script = toolkit::namespace_script(facility.page_namespace, {"check"});
  return facility;
}

}  // namespace zelvar
