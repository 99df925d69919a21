#include "program/web_engine_choices.h"

#include "program/server_address.h"
#include "toolkit/url.h"

namespace zelvar {

toolkit::WebEngineSettings web_engine_settings() {
  toolkit::WebEngineSettings settings;
  // The window moves between a handful of the application's pages: a browser's large caches
  // and many kept pages would only hold memory. The disk cache stays: the application's own
  // scripts and styles load from it at every start.
  settings.cache = toolkit::WebCacheProfile::SingleApplication;
  // The engine's own limit follows the machine's memory (up to 3 GiB); one application page
  // starts giving back its caches well before that.
  settings.web_process = {.limit_mib = 1024, .conservative_fraction = 0.33, .strict_fraction = 0.5};
  settings.network_process = {
      .limit_mib = 256, .conservative_fraction = 0.33, .strict_fraction = 0.5};
  // The start page asks the server at once: its name is resolved while the window is made.
  if (auto server = toolkit::url::parse(server_address()); server && server->host) {
    settings.warm_hosts.push_back(*server->host);
    // The hosted application's pages may notify with the standard web API too.
    settings.notifying_origins.push_back(server->origin());
  }
  // Two minutes in the tray: the user has gone on to something else.
  settings.release_memory_when_hidden_after = std::chrono::minutes(2);
  return settings;
}

}  // namespace zelvar
