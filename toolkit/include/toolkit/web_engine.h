#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace toolkit {

// How much the web engine keeps of what it has loaded, for pages that may come back.
enum class WebCacheProfile {
  // A browser's caches: many pages in the back/forward cache, large memory and disk caches.
  Browser,
  // One application's pages: a small back/forward cache and memory cache, the disk cache kept
  // so that the application's own files load from it at the next start.
  SingleApplication,
  // Nothing kept in memory or on disk beyond what the open page uses.
  None,
};

// When a web engine process starts giving memory back. Zero fields keep the engine's own
// default for that field.
struct MemoryLimits {
  // The footprint, in MiB, that the fractions below are taken of.
  unsigned limit_mib = 0;
  // Above this share of the limit the process drops its caches at each check.
  double conservative_fraction = 0;
  // Above this share it also frees everything it can rebuild (decoded images, compiled code).
  double strict_fraction = 0;
  // How often the footprint is checked.
  std::chrono::seconds check_interval{0};
};

// The web engine's set-up, the same for every window of the process. Read once, when the
// backend starts.
struct WebEngineSettings {
  WebCacheProfile cache = WebCacheProfile::Browser;
  MemoryLimits web_process;
  MemoryLimits network_process;
  // Host names resolved as soon as the engine starts, before the first page asks for them.
  std::vector<std::string> warm_hosts;
  // Origins ("https://example.org:8443") whose pages may show notifications with the standard
  // web API: their `Notification.permission` reads "granted" from the start. Every other
  // origin's request for the permission is refused.
  std::vector<std::string> notifying_origins;
  // A window hidden this long has the engine drop its memory caches and the process return
  // its free heap to the system; zero: never.
  std::chrono::seconds release_memory_when_hidden_after{0};
};

}  // namespace toolkit
