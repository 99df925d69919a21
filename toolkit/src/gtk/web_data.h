#pragma once

#include "toolkit/error.h"

namespace toolkit {

// Keeps the web view's cookies across runs, in an SQLite store beside the local storage and
// IndexedDB that WebKit keeps in $XDG_DATA_HOME/<program name>; its cache goes to
// $XDG_CACHE_HOME/<program name>. Both folders are made private to the user. Call once the
// program name is set and before the first web view exists.
[[nodiscard]] Result<void> keep_web_data();

}  // namespace toolkit
