#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace zelvar {

// The program's own small settings, kept beside the window state.
struct ProgramSettings {
  double zoom = 1.0;  // the main window's page zoom, 0.5 to 3.0
  bool operator==(const ProgramSettings&) const = default;
};

inline constexpr const char* kSettingsFileName = "settings.json";

// Reads the settings text: a JSON object whose member "zoom", when present, is a number from
// 0.5 to 3.0; other members are ignored. Anything else is an error that says what is wrong.
[[nodiscard]] std::expected<ProgramSettings, std::string> parse_settings(std::string_view text);
std::string format_settings(const ProgramSettings& settings);

// $XDG_CONFIG_HOME/<identifier>/settings.json.
[[nodiscard]] toolkit::Result<std::filesystem::path> settings_path(std::string_view identifier);

// The settings in the file at `path`. No file gives the defaults silently; a file that cannot
// be read or is not valid gives the defaults and one warning on the standard error stream.
ProgramSettings load_settings(const std::filesystem::path& path);
// Writes the file atomically, creating its folder if needed.
[[nodiscard]] toolkit::Result<void> save_settings(const std::filesystem::path& path,
                                                  const ProgramSettings& settings);

}  // namespace zelvar
