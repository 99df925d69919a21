#pragma once

#include <string>

#include "toolkit/app.h"

namespace zelvar {

// The main window's downloads: each one from the server's origin (a blob: address made by its
// pages, or a data: address handed over by one of them, counts as from there) is written to a
// hidden file in the user's download folder and given its safe, unused name when complete,
// with the notification "Téléchargement terminé", whose click opens the file (or the folder, for
// a file that opening would run) and whose button opens the folder; one that fails leaves
// nothing and says "Téléchargement impossible" with the name and the reason. Anything from
// elsewhere is not started.
toolkit::DownloadHooks download_hooks(toolkit::App& app);

// Whether a download that the window reports may start: its addresses (and, for data:, the
// page's) are on the origin of `server`.
bool download_allowed(const toolkit::DownloadRequest& request, const std::string& server);

}  // namespace zelvar
