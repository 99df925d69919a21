#pragma once

#include <webkit2/webkit2.h>

#include "toolkit/web_engine.h"

namespace toolkit {

// The process's one web context, made the first time with `settings`: WebKit takes the web
// processes' memory limits once, when the context is made, and the network process's limits
// once per process. Later calls return the same context and ignore their settings.
// The context keeps its data in the folders WebKit gives its default context:
// $XDG_DATA_HOME/<program name> and $XDG_CACHE_HOME/<program name>.
WebKitWebContext* start_web_engine(const WebEngineSettings& settings);

// The context made by start_web_engine, made with default settings if it was never called.
WebKitWebContext* program_web_context();

// Drops the engine's memory caches (resources kept for pages that may load them again, pages
// kept for going back) in every web process, then returns the free heap of this process to
// the system. What is on disk and what the open pages hold stay.
void release_web_memory();

}  // namespace toolkit
