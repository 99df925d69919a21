#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace zelvar {

// A fresh folder for one test, with HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointing into it
// while the object lives; the previous values come back and the folder goes away afterwards.
class TemporaryHome {
 public:
  TemporaryHome() {
    std::filesystem::create_directories(home());
    save_and_set("HOME", home().string(), saved_home_);
    save_and_set("XDG_CONFIG_HOME", config().string(), saved_config_);
    // Private, as a session's runtime folder is: the instance socket's second place.
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    save_and_set("XDG_RUNTIME_DIR", runtime().string(), saved_runtime_);
  }
  ~TemporaryHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
    restore("XDG_RUNTIME_DIR", saved_runtime_);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // A folder of the test's own, also used for the instance socket.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path config() const { return home() / ".config"; }
  std::filesystem::path runtime() const { return root() / "runtime"; }

 private:
  static void save_and_set(const char* name, const std::string& value,
                           std::optional<std::string>& saved) {
    if (const char* old = std::getenv(name))
      saved = old;
    setenv(name, value.c_str(), 1);
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  TempDir root_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_config_;
  std::optional<std::string> saved_runtime_;
};

}  // namespace zelvar
