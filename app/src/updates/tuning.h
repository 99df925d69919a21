#pragma once

#include <chrono>
#include <string>

#include "toolkit/app.h"

namespace zelvar {

// What tests change in the update flow. The program never registers this record, so it runs
// with the defaults below; a test registers one with the builder before the shell is built.
struct UpdaterTuning {
  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(20);
  std::chrono::steady_clock::duration interval = std::chrono::seconds(21600);
  std::chrono::seconds stall_timeout{60};
  // A certificate file to trust for the update server instead of the system's.
  std::string ca_file;
  // The executable whose bundle is replaced; empty for the running one.
  std::string executable_path;
};

// The registered tuning, or the defaults.
inline UpdaterTuning updater_tuning(toolkit::App& app) {
  auto tuning = app.state<UpdaterTuning>();
  return tuning ? *tuning : UpdaterTuning{};
}

// The executable whose bundle an installation replaces.
inline std::string updated_executable(toolkit::App& app) {
  auto path = updater_tuning(app).executable_path;
  return path.empty() ? app.executable_path() : path;
}

}  // namespace zelvar
