#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/entry_point.h"
#include "temp_dir.h"

namespace zelvar {
namespace {

namespace fs = std::filesystem;

fs::path make_executable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// This test program plays the running program: a launcher's lib/zelvar/zelvar-app that links
// here is this process's own executable.
fs::path link_to_self(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(canonical_self(), path);
  return path;
}

TEST(EntryPoint, OnlyALauncherOfThisVeryProgramIsTheEntryPoint) {
  TempDir root;
  const auto self = canonical_self();
  ASSERT_FALSE(self.empty());

  // An installed bundle whose launcher runs this program.
  auto own = make_executable(root.path() / "Zelvar" / "bin" / "zelvar");
  link_to_self(root.path() / "Zelvar" / "lib" / "zelvar" / "zelvar-app");
  fs::create_directory_symlink(own.parent_path(), root.path() / "linked-bin");
  // The build folder's layout: the program beside the launcher.
  auto built = make_executable(root.path() / "build" / "zelvar");
  link_to_self(root.path() / "build" / "zelvar-app");
  // Another copy of the program, installed elsewhere.
  auto other = make_executable(root.path() / "Other" / "bin" / "zelvar");
  make_executable(root.path() / "Other" / "lib" / "zelvar" / "zelvar-app");
  // A launcher that would run another program first, though this one sits beside it.
  auto shadowed = make_executable(root.path() / "Shadowed" / "bin" / "zelvar");
  make_executable(root.path() / "Shadowed" / "lib" / "zelvar" / "zelvar-app");
  link_to_self(root.path() / "Shadowed" / "bin" / "zelvar-app");
  // A launcher that cannot be run, beside this program.
  auto inert = root.path() / "Inert" / "bin" / "zelvar";
  make_executable(inert);
  fs::permissions(inert, fs::perms::owner_read | fs::perms::owner_write);
  link_to_self(root.path() / "Inert" / "lib" / "zelvar" / "zelvar-app");

  struct Row {
    std::string claimed;
    std::string accepted;
  } rows[] = {
      {own.string(), own.string()},
      {(root.path() / "linked-bin" / "zelvar").string(), own.string()},
      {(root.path() / "Zelvar" / "bin" / ".." / "bin" / "zelvar").string(), own.string()},
      {built.string(), built.string()},
      {other.string(), ""},
      {shadowed.string(), ""},
      {inert.string(), ""},
      {(root.path() / "Zelvar" / "bin").string(), ""},
      {(root.path() / "nothing" / "bin" / "zelvar").string(), ""},
      {"/bin/sh", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.claimed);
    EXPECT_EQ(verified_entry_point(row.claimed, self), row.accepted);
  }
  // The same launcher, asked for by another program, is not that program's.
  EXPECT_EQ(verified_entry_point(own.string(), "/usr/bin/env"), "");
}

TEST(EntryPoint, TakingItEmptiesTheVariableAndRefusesAnotherCopysLauncher) {
  TempDir root;
  auto other = make_executable(root.path() / "Other" / "bin" / "zelvar");
  make_executable(root.path() / "Other" / "lib" / "zelvar" / "zelvar-app");
  auto own = make_executable(root.path() / "Zelvar" / "bin" / "zelvar");
  link_to_self(root.path() / "Zelvar" / "lib" / "zelvar" / "zelvar-app");

  setenv(kEntryPointVariable, other.c_str(), 1);
  EXPECT_EQ(take_entry_point(), "");
  EXPECT_EQ(std::getenv(kEntryPointVariable), nullptr);
  setenv(kEntryPointVariable, own.c_str(), 1);
  EXPECT_EQ(take_entry_point(), own.string());
  EXPECT_EQ(std::getenv(kEntryPointVariable), nullptr);
}

}  // namespace
}  // namespace zelvar
