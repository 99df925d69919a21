#include "window/settings_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "program/atomic_file.h"
#include "program/user_folders.h"

namespace zelvar {

namespace {

constexpr double kMinZoom = 0.5;
constexpr double kMaxZoom = 3.0;
// A settings file is a few bytes; anything much larger is not one.
constexpr off_t kMaxSettingsBytes = 64 * 1024;

// FIXME: use the shared reader of small regular files once it exists in shell/.
std::expected<std::string, std::string> read_small_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected(std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    return std::unexpected("not a regular file");
  if (info.st_size > kMaxSettingsBytes)
    return std::unexpected("larger than " + std::to_string(kMaxSettingsBytes) + " bytes");
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::unexpected("cannot open it");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad())
    return std::unexpected("cannot read it");
  return text;
}

}  // namespace

std::expected<ProgramSettings, std::string> parse_settings(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded())
    return std::unexpected("not JSON");
  if (!json.is_object())
    return std::unexpected("not a JSON object");
  ProgramSettings settings;
  if (auto zoom = json.find("zoom"); zoom != json.end()) {
    if (!zoom->is_number())
      return std::unexpected("\"zoom\" is not a number");
    double level = zoom->get<double>();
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
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return {};
  auto text = read_small_regular_file(path);
  auto settings = text ? parse_settings(*text) : std::unexpected(text.error());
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
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return toolkit::fail("cannot create " + path.parent_path().string() + ": " + error.message());
  return replace_file_atomically(path, format_settings(settings));
}

}  // namespace zelvar
