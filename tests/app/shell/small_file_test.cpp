/*
 * Builds one directory entry for each kind of path, then reads each with a limit of 10 bytes and
 * compares the content or the reported problem. Regular files, direct or behind a link, give their
 * bytes. Everything else must give an error of the right kind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "program/small_file.h"
#include "temporary_home.h"
#include "watchdog.h"

namespace zelvar {
namespace {

TEST(SmallFile, ReadsOnlyARegularFileWithinTheLimit) {
  Watchdog watchdog;  // a FIFO opened the ordinary way would wait here for ever
  TemporaryHome home;
  auto at = [&](const char* name) { return home.root() / name; };
  // Each stream is a temporary, closed and flushed at the end of its statement, so the bytes are
  // on disk before any read.
  std::ofstream(at("exact")) << "0123456789";
  std::ofstream(at("larger")) << "0123456789a";
  std::ofstream(at("empty"));
  std::filesystem::create_symlink(at("exact"), at("link-to-file"));
  std::filesystem::create_symlink("/dev/zero", at("link-to-zero"));
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(at("folder"));

  struct Case {
    const char* name;
    std::optional<std::string> read;  // what is read, or nothing
    SmallFileProblem problem = SmallFileProblem::Unreadable;
  };
  // The limit is inclusive: "exact" holds 10 bytes and is read, "larger" holds 11 and is refused.
  // An empty file is a success with an empty string.
  const Case cases[] = {
      {"exact", "0123456789"},
      {"empty", ""},
      {"link-to-file", "0123456789"},
      {"larger", std::nullopt, SmallFileProblem::TooLarge},
      {"missing", std::nullopt, SmallFileProblem::Missing},
      {"link-to-zero", std::nullopt, SmallFileProblem::NotRegular},
      {"fifo", std::nullopt, SmallFileProblem::NotRegular},
      {"folder", std::nullopt, SmallFileProblem::NotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_small_regular_file(at(c.name), 10);
    if (c.read) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.read);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().problem, c.problem);
      EXPECT_NE(got.error().message.find(at(c.name).string()), std::string::npos)
          << got.error().message;
    }
  }
}

TEST(SmallFile, AnUnreadableFileIsReportedAsSuch) {
  // Root bypasses permission bits, so mode 0 would not stop the read below.
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads any file";
  TemporaryHome home;
  auto path = home.root() / "secret";
  std::ofstream(path) << "x";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  auto got = read_small_regular_file(path, 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().problem, SmallFileProblem::Unreadable);
}

}  // namespace
}  // namespace zelvar
