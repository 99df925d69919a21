#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Build-time data, generated from app/ and src/ when the program is built.
namespace zelvar::embedded {

extern const std::string_view config_json;
extern const std::string_view capabilities_json;
extern const std::string_view manifest_json;
extern const std::span<const std::uint8_t> index_html_br;
extern const std::span<const std::uint8_t> icon_rgba;

// A square image as RGBA pixels, row by row.
struct SquareImage {
  std::span<const std::uint8_t> rgba;
  int size = 0;
};
// The default icon drawn larger, smallest first.
extern const std::span<const SquareImage> larger_icons;

}  // namespace zelvar::embedded
