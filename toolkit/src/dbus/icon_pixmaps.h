#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dbus_handles.h"
#include "toolkit/assets.h"

namespace toolkit::dbus {

// One image as a status-notifier host reads it: 32-bit ARGB pixels in network byte order
// (A, R, G, B bytes), straight (not premultiplied) alpha.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// The sizes offered to tray hosts. A host picks one and scales it up when it must, but it
// does not scale a larger one down, so the small sizes are there too.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// True when `icon` holds width × height RGBA pixels.
bool is_complete(const Icon& icon);
// RGBA bytes to ARGB32 in network byte order.
std::vector<std::uint8_t> rgba_to_argb(std::span<const std::uint8_t> rgba);
// `icon` shrunk to `width` × `height` by averaging the area each new pixel covers, weighting
// colours by alpha so that transparent pixels do not darken the edges. RGBA out.
std::vector<std::uint8_t> scale_down(const Icon& icon, int width, int height);
// One square pixmap per tray size, each from the smallest source image at least that large
// (exact sizes are used as they are). Sizes larger than every source are left out.
std::vector<Pixmap> tray_pixmaps(const std::vector<Icon>& sources);
// The pixmaps as D-Bus a(iiay).
glib::Variant pixmap_array(const std::vector<Pixmap>& pixmaps);

}  // namespace toolkit::dbus
