#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace zelvar {

// The name a download is saved under, from the name the server or the page suggested: the last
// path component only, without control characters, leading dots or spaces, or trailing dots or
// spaces, at most 200 bytes of UTF-8 (cut on a character boundary, the extension kept).
// An empty result becomes "téléchargement".
std::string safe_file_name(std::string_view suggested);

// "planning.ics" as the `number`th duplicate: "planning (1).ics"; number 0 is the name itself.
// A double extension of archives stays together: "export (1).tar.gz". A name whose only dot
// leads ("." files cannot occur after safe_file_name) or that has no extension gets the number
// at the end.
std::string numbered_file_name(std::string_view name, int number);

// The user's download folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Downloads. Only absolute paths count.
[[nodiscard]] toolkit::Result<std::filesystem::path> download_folder();

// Creates an empty hidden file in `folder` for the bytes of `name` while they arrive, with a
// name of its own that nothing else uses. The folder is created if missing.
[[nodiscard]] toolkit::Result<std::filesystem::path> reserve_temporary_file(
    const std::filesystem::path& folder, std::string_view name);

// Moves the finished temporary file to `name` in `folder`, never replacing a file: when the
// name is taken it tries "name (1)", "name (2)", ... Gives the path it ended at. On failure the
// temporary file is left for the caller to remove.
[[nodiscard]] toolkit::Result<std::filesystem::path> place_without_replacing(
    const std::filesystem::path& temporary, const std::filesystem::path& folder,
    std::string_view name);

// "file://" and the path, percent-encoded as a URL path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace zelvar
