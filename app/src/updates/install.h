#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "toolkit/error.h"

namespace zelvar {

// The installed application on Linux is a bundle: a folder named "Zelvar" holding the running
// "bin/zelvar". Returns that folder for the canonical executable path, or an error when the
// program does not run from a bundle (a system-wide install such as /usr/bin/zelvar).
[[nodiscard]] toolkit::Result<std::filesystem::path> bundle_of(const std::string& executable);

// Replaces the bundle with the package, a gzip tar whose single top folder (any name) is the
// new bundle. The package is unpacked into a temporary folder beside the bundle, flushed to
// disk and exchanged with the bundle in one rename, so the bundle path always holds a complete
// bundle, old or new; the old one is removed once the new one is in place.
[[nodiscard]] toolkit::Result<void> install_package(std::span<const std::uint8_t> package,
                                                    const std::filesystem::path& bundle);

// Removes the temporary folders that an interrupted installation left beside the bundle.
void remove_install_leftovers(const std::filesystem::path& bundle);

}  // namespace zelvar
