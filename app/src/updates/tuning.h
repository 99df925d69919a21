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
  // How long a transfer may stay below the minimum speed before it fails.
  std::chrono::seconds low_speed_time{60};
  // How long a freshly installed version must stay up after its set-up before it counts as
  // working and the previous bundle is removed.
  std::chrono::steady_clock::duration trial_period = std::chrono::seconds(15);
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
