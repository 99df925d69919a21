#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace zelvar {

// Where a user's desktop looks for programs: the user's data folder ($XDG_DATA_HOME) and the
// system's ($XDG_DATA_DIRS).
struct DesktopPlaces {
  std::filesystem::path data_home;
  std::vector<std::filesystem::path> system_data;
};
[[nodiscard]] toolkit::Result<DesktopPlaces> desktop_places();

// The file name of the desktop entry; also the launcher-entry id and the notifications'
// desktop entry.
inline constexpr std::string_view kDesktopEntryName = "zelvar.desktop";

// The line that marks a desktop entry in the user's folder as written by a bundle, so that an
// entry the user wrote by hand is never replaced or removed.
inline constexpr std::string_view kBundleEntryMark = "X-Zelvar-Bundle=true";

// The user's desktop entry for a bundle's program: the bundle's own entry (`bundle_entry`, the
// text of share/applications/zelvar.desktop inside it) with its Exec key starting `program`,
// quoted, and the bundle mark added. Fails for an entry without an Exec key and for a program
// path with a control character, which an Exec line cannot carry.
[[nodiscard]] toolkit::Result<std::string> bundle_desktop_entry(
    std::string_view bundle_entry, const std::filesystem::path& program);

// The system folder's entry of a Zelvar installed for every user, or an empty path. The bundle
// never shadows it: a user entry of the same name would hide it from the menus.
std::filesystem::path system_desktop_entry(const DesktopPlaces& places);

// What making the desktop know a bundle did: the files written (none when all were up to date)
// or why nothing was written.
struct DesktopIntegration {
  std::vector<std::filesystem::path> written;
  std::string skipped;  // empty unless the integration was left out on purpose
};

// Makes the user's desktop know the bundle's program: its desktop entry in
// <data_home>/applications and its icons in <data_home>/icons/hicolor, each replaced
// atomically and only when it differs. Writes nothing when a system install has an entry or
// when the user's entry was not written by a bundle.
[[nodiscard]] toolkit::Result<DesktopIntegration> integrate_bundle(
    const std::filesystem::path& bundle, const DesktopPlaces& places);

// Asks the desktop's tools to read the user's entries and icons again, where they are
// installed; a missing or failing tool changes nothing.
void refresh_desktop_caches(const DesktopPlaces& places);

// Removes what integrate_bundle wrote: the user's entry when it carries the bundle mark, and
// then the program's icons in the user's theme. Returns the paths removed.
[[nodiscard]] toolkit::Result<std::vector<std::filesystem::path>> remove_desktop_integration(
    const DesktopPlaces& places);

}  // namespace zelvar
