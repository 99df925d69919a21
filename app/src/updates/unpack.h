#pragma once

#include <filesystem>
#include <functional>

#include "toolkit/error.h"

struct archive;

namespace zelvar {

// Opens the package for reading on a libarchive reader (from memory, or from a file
// descriptor); returns ARCHIVE_OK or sets the reader's error.
using OpenPackage = std::function<int(archive*)>;

// Unpacks a gzip tar whose single top folder (any name) holds everything into `folder`, which
// must be a fresh, empty folder: "<top>/<rest>" lands at `folder`/<rest>. Refuses, with a text
// that names the entry, absolute paths, paths that climb out with "..", a second top folder,
// hard links, links that point outside the top folder, device nodes, FIFOs and sockets, and an
// empty package. No ownership, ACLs or extended attributes are restored, and permissions keep
// only their rwx bits and go through the umask. What was unpacked before a failure stays in
// `folder`, for the caller to remove.
[[nodiscard]] toolkit::Result<void> unpack_into(const OpenPackage& open_package,
                                                const std::filesystem::path& folder);

}  // namespace zelvar
