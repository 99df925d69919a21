/*
 * Turns application icons in RGBA into the square ARGB pixmaps of a tray item and packs them as a
 * D-Bus array. tray_pixmaps drops malformed icons, picks a source for each size in kTrayIconSizes,
 * scales it if needed and reorders its bytes; pixmap_array then serialises the result.
 */
#include "icon_pixmaps.h"

#include <algorithm>
#include <cmath>

namespace toolkit::dbus {

// The sign checks come first, and the cast makes the product size_t, so large dimensions don't
// overflow int. A 2x2 icon needs exactly 16 bytes.
bool is_complete(const Icon& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4;
}

std::vector<std::uint8_t> rgba_to_argb(std::span<const std::uint8_t> rgba) {
  // A trailing partial pixel is dropped: 10 bytes in give 8 out.
  std::vector<std::uint8_t> argb(rgba.size() - rgba.size() % 4);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// Averages the source area under each target pixel, counting partly covered pixels by their share.
// From 24 to 16 wide the step is 1.5, so target column 1 spans 1.5 to 3: half of source column 1
// and all of column 2. Needs a complete icon and positive target dimensions.
std::vector<std::uint8_t> scale_down(const Icon& icon, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<size_t>(width) * height * 4);
  double x_step = static_cast<double>(icon.width) / width;
  double y_step = static_cast<double>(icon.height) / height;
  for (int y = 0; y < height; ++y) {
    double top = y * y_step;
    double bottom = top + y_step;
    for (int x = 0; x < width; ++x) {
      double left = x * x_step;
      double right = left + x_step;
      double sum[4] = {0, 0, 0, 0};  // alpha-weighted red, green, blue; then alpha
      double area = 0;
      // The cap at the icon's height, like the one on width below, keeps a rounding error in the
      // edges from reading past the pixels.
      for (int sy = static_cast<int>(top); sy < std::min<double>(bottom, icon.height); ++sy) {
        double cover_y = std::min<double>(bottom, sy + 1) - std::max<double>(top, sy);
        for (int sx = static_cast<int>(left); sx < std::min<double>(right, icon.width); ++sx) {
          double cover = cover_y * (std::min<double>(right, sx + 1) - std::max<double>(left, sx));
          auto* pixel = &icon.rgba[(static_cast<size_t>(sy) * icon.width + sx) * 4];
          double alpha = pixel[3] / 255.0;
          // Weighting by alpha keeps the hidden colour of transparent pixels out: opaque red
          // averaged equally with transparent black stays red 255, with alpha 128.
          for (int c = 0; c < 3; ++c)
            sum[c] += pixel[c] * alpha * cover;
          sum[3] += alpha * cover;
          area += cover;
        }
      }
      auto* target = &out[(static_cast<size_t>(y) * width + x) * 4];
      double alpha = area > 0 ? sum[3] / area : 0;
      for (int c = 0; c < 3; ++c) {
        // Divides the alpha weight back out; a fully transparent area gets colour 0 instead of a
        // division by zero.
        double value = sum[3] > 0 ? sum[c] / sum[3] : 0;
        target[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
      target[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha * 255), 0L, 255L));
    }
  }
  return out;
}

std::vector<Pixmap> tray_pixmaps(const std::vector<Icon>& sources) {
  std::vector<Icon> usable;
  for (auto& icon : sources) {
    if (is_complete(icon))
      usable.push_back(icon);
  }
  // Ascending width makes the search below stop at the narrowest icon that covers the size.
  std::ranges::sort(usable, {}, [](const Icon& icon) { return icon.width; });
  std::vector<Pixmap> pixmaps;
  for (int size : kTrayIconSizes) {
    auto source = std::ranges::find_if(
        usable, [size](const Icon& icon) { return icon.width >= size && icon.height >= size; });
    // Icons are never enlarged; a size that no source covers is left out.
    if (source == usable.end())
      continue;
    Pixmap pixmap{.width = size, .height = size};
    if (source->width == size && source->height == size) {
      pixmap.argb = rgba_to_argb(source->rgba);
    } else {
      pixmap.argb = rgba_to_argb(scale_down(*source, size, size));
    }
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

glib::Variant pixmap_array(const std::vector<Pixmap>& pixmaps) {
  glib::VariantBuilder builder(G_VARIANT_TYPE("a(iiay)"));
  for (auto& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    // "@ay" takes the ready-made array, and the builder consumes its floating reference, so
    // nothing is left to release.
    g_variant_builder_add(builder.get(), "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return glib::Variant::wrap(builder.end());
}

}  // namespace toolkit::dbus
