/*
 * Converts the program settings to and from JSON text and keeps that text in a file under the
 * user's configuration folder. Loading gives default settings whenever the file cannot be used, so
 * a damaged file does not stop the caller; saving hands its failure back instead.
 */
#include "window/settings_file.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "program/atomic_file.h"
#include "program/small_file.h"
#include "program/user_folders.h"

namespace zelvar {

namespace {

constexpr double kMinZoom = 0.5;
constexpr double kMaxZoom = 3.0;
// A settings file is a few bytes; anything much larger is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

}  // namespace

std::expected<ProgramSettings, std::string> parse_settings(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which must be
  // tested before any other use.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded())
    return std::unexpected("not JSON");
  if (!json.is_object())
    return std::unexpected("not a JSON object");
  ProgramSettings settings;
  // A missing "zoom" keeps the default. Other keys are ignored, and the next save drops them
  // because format_settings writes "zoom" alone.
  if (auto zoom = json.find("zoom"); zoom != json.end()) {
    if (!zoom->is_number())
      return std::unexpected("\"zoom\" is not a number");
    double level = zoom->get<double>();
    // Both limits are allowed: 0.5 and 3 pass, while 3.1 is refused rather than clamped. The
    // negated form would also refuse NaN.
    if (!(level >= kMinZoom && level <= kMaxZoom))
      return std::unexpected("\"zoom\" is outside 0.5 to 3");
    settings.zoom = level;
  }
  return settings;
}

std::string format_settings(const ProgramSettings& settings) {
  nlohmann::json json = {{"zoom", settings.zoom}};
  return json.dump(2) + "\n";
}

toolkit::Result<std::filesystem::path> settings_path(std::string_view identifier) {
  auto folder = user_config_folder();
  TOOLKIT_TRY(folder);
  return *folder / std::string(identifier) / kSettingsFileName;
}

ProgramSettings load_settings(const std::filesystem::path& path) {
  // Only a small regular file is read: a FIFO or a device at the path must not stall the start.
  auto text = read_small_regular_file(path, kMaxSettingsBytes);
  if (!text) {
    if (text.error().problem != SmallFileProblem::Missing)
      std::fprintf(stderr, "zelvar: default settings used: %s\n", text.error().message.c_str());
    return {};
  }
  auto settings = parse_settings(*text);
  if (!settings) {
    std::fprintf(stderr, "zelvar: %s ignored, default settings used: %s\n", path.c_str(),
                 settings.error().c_str());
    return {};
  }
  return *settings;
}

toolkit::Result<void> save_settings(const std::filesystem::path& path,
                                    const ProgramSettings& settings) {
  std::error_code error;
  // An existing folder is no error here, and the error_code overload reports filesystem failures
  // without throwing.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return toolkit::fail("cannot create " + path.parent_path().string() + ": " + error.message());
  return replace_file_atomically(path, format_settings(settings));
}

}  // namespace zelvar
