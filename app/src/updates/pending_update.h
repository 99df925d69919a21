#pragma once

#include "updates/package_file.h"
#include "updates/release_check.h"

namespace zelvar {

// A downloaded package whose signature was checked, with the update it belongs to.
struct DownloadedUpdate {
  UpdateDescriptor update;
  PackageFile package;
};

}  // namespace zelvar
