#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvar {

// A package that was downloaded and whose signature was checked.
struct DownloadedUpdate {
  std::string version;
  std::vector<std::uint8_t> package;
  std::string signature;
};

}  // namespace zelvar
