#include "updates/build_target.h"

#include <array>

namespace zelvar {

namespace {

// A fixed-width marker the packaging step finds by its prefix and overwrites, NUL-padded, with
// the kind of package ("deb", "rpm", "appimage", ...). Volatile so that the compiler reads the
// bytes from the executable at run time instead of folding the initial value in.
constexpr std::string_view kMarkerPrefix = "ZELVAR_BUNDLE_TYPE=";
[[gnu::used]] const volatile char kBundleTypeMarker[32] = "ZELVAR_BUNDLE_TYPE=";

}  // namespace

std::string_view build_target() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
#error "unsupported operating system"
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
#error "unsupported architecture"
#endif
}

std::string bundle_type_from_marker(std::string_view marker) {
  static constexpr std::array<std::string_view, 6> kKinds = {"deb", "rpm",  "appimage",
                                                             "msi", "nsis", "app"};
  for (auto kind : kKinds) {
    if (marker == kind)
      return std::string(kind);
  }
  return "app";
}

std::string bundle_type() {
  std::string marker;
  for (size_t i = kMarkerPrefix.size(); i < sizeof(kBundleTypeMarker); ++i) {
    char c = kBundleTypeMarker[i];
    if (c == '\0')
      break;
    marker.push_back(c);
  }
  return bundle_type_from_marker(marker);
}

std::vector<std::string> platform_keys() {
  std::string target_arch = std::string(build_target()) + "-" + std::string(build_arch());
  return {target_arch + "-" + bundle_type(), target_arch};
}

}  // namespace zelvar
