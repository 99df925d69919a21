#include "web_engine.h"

#include <malloc.h>

#include <memory>

#include "glib_handles.h"
#include "web_notifications.h"

namespace toolkit {

namespace {

WebKitWebContext* made_context = nullptr;

WebKitCacheModel cache_model(WebCacheProfile profile) {
  switch (profile) {
    case WebCacheProfile::SingleApplication:
      return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    case WebCacheProfile::None:
      return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    case WebCacheProfile::Browser:
      break;
  }
  return WEBKIT_CACHE_MODEL_WEB_BROWSER;
}

struct FreePressureSettings {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using PressureSettingsPtr = std::unique_ptr<WebKitMemoryPressureSettings, FreePressureSettings>;

// WebKit's record of the limits, or nothing when every field keeps the engine's default.
PressureSettingsPtr pressure_settings(const MemoryLimits& limits) {
  if (limits.limit_mib == 0 && limits.conservative_fraction == 0 && limits.strict_fraction == 0 &&
      limits.check_interval.count() == 0) {
    return nullptr;
  }
  PressureSettingsPtr owned(webkit_memory_pressure_settings_new());
  WebKitMemoryPressureSettings* settings = owned.get();
  if (limits.limit_mib > 0)
    webkit_memory_pressure_settings_set_memory_limit(settings, limits.limit_mib);
  // WebKit wants the strict share above the conservative one: the strict one goes first so
  // that neither is refused against the other's default.
  if (limits.strict_fraction > 0)
    webkit_memory_pressure_settings_set_strict_threshold(settings, limits.strict_fraction);
  if (limits.conservative_fraction > 0)
    webkit_memory_pressure_settings_set_conservative_threshold(settings,
                                                               limits.conservative_fraction);
  if (limits.check_interval.count() > 0) {
    webkit_memory_pressure_settings_set_poll_interval(
        settings, static_cast<double>(limits.check_interval.count()));
  }
  return owned;
}

}  // namespace

WebKitWebContext* start_web_engine(const WebEngineSettings& settings) {
  if (made_context)
    return made_context;
  // Before anything starts the network process, which reads its limits when it starts.
  // WebKit copies the settings it is given.
  if (auto network = pressure_settings(settings.network_process))
    webkit_website_data_manager_set_memory_pressure_settings(network.get());
  const char* name = g_get_prgname();
  glib::CharPtr data(g_build_filename(g_get_user_data_dir(), name ? name : "", nullptr));
  glib::CharPtr cache(g_build_filename(g_get_user_cache_dir(), name ? name : "", nullptr));
  // The default context keeps its HSTS records with the data; named folders alone would put
  // them with the cache, and known HTTPS-only sites would be forgotten once.
  auto manager = glib::ObjectRef<WebKitWebsiteDataManager>::take(
      webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory",
                                      cache.get(), "hsts-cache-directory", data.get(), nullptr));
  auto web = pressure_settings(settings.web_process);
  made_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                 manager.get(), "memory-pressure-settings",
                                                 web.get(), nullptr));
  webkit_web_context_set_cache_model(made_context, cache_model(settings.cache));
  allow_page_notifications(made_context, settings.notifying_origins);
  for (auto& host : settings.warm_hosts)
    webkit_web_context_prefetch_dns(made_context, host.c_str());
  return made_context;
}

WebKitWebContext* program_web_context() {
  return made_context ? made_context : start_web_engine(WebEngineSettings{});
}

void release_web_memory() {
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(program_web_context());
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                    nullptr);
  malloc_trim(0);
}

}  // namespace toolkit
