#pragma once

#include <memory>

#include "toolkit/state.h"
#include "updates/package_file.h"
#include "updates/release_check.h"

namespace zelvar {

// A downloaded package whose signature was checked, with the update it belongs to.
struct DownloadedUpdate {
  UpdateDescriptor update;
  PackageFile package;
};

// At most one downloaded, signature-checked update waiting to be installed. Shared so that a
// look at it copies a pointer, not the package.
struct PendingUpdate {
  toolkit::Guarded<std::shared_ptr<const DownloadedUpdate>> update;
};

}  // namespace zelvar
