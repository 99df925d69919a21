#pragma once

#include <cstdint>
#include <vector>

#include "updates/release_check.h"

namespace zelvar {

// A downloaded package whose signature was checked, with the update it belongs to.
struct DownloadedUpdate {
  UpdateDescriptor update;
  std::vector<std::uint8_t> package;
};

}  // namespace zelvar
