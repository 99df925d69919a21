#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// One built-in page or resource, stored Brotli-compressed in read-only memory.
struct Asset {
  std::string_view path;  // begins with "/"
  std::span<const std::uint8_t> brotli;
};

// Read-only map from path to content, looked up by exact path.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> assets) : assets_(std::move(assets)) {}

  // The decompressed content, or nothing when the path is unknown or the data is corrupt.
  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::string_view> paths() const;

 private:
  std::vector<Asset> assets_;
};

// Raw 8-bit RGBA pixels, row by row.
struct Icon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

}  // namespace toolkit
