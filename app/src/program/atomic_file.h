#pragma once

#include <filesystem>
#include <string_view>

#include "toolkit/error.h"

namespace zelvar {

// Replaces the file at `path` with `contents` so that readers see either the old file or the
// whole new one: a temporary file in the same folder is written, flushed to disk and renamed
// over the old one. On any failure the old file stays as it was and no temporary is left.
// The new file gets mode 0666 as reduced by the process's file-creation mask.
[[nodiscard]] toolkit::Result<void> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view contents);

}  // namespace zelvar
