#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "update_test_support.h"
#include "updates/install.h"
#include "updates/package_file.h"
#include "updates/trial.h"

namespace zelvar {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kPrevious = ".Zelvar-update-prev01";

// A bundle "new" on trial as 1.0.2, with the previous bundle "old" (1.0.1) beside it.
struct TrialFolder {
  TempDir folder;
  fs::path apps = folder.path() / "apps";
  fs::path bundle = testing::make_bundle(apps, "new");
  fs::path locks = folder.path();  // where the bundle's lock file goes
  TrialFolder() {
    testing::make_bundle(folder.path() / "old", "old");
    fs::rename(folder.path() / "old" / "Zelvar", apps / kPrevious);
  }
  std::string installed() const {
    return testing::read_file(bundle / "share" / "zelvar" / "version.txt");
  }
};

UpdateTrial trying(int starts) {
  return {.version = "1.0.2",
          .previous_version = "1.0.1",
          .previous_folder = kPrevious,
          .unconfirmed_starts = starts};
}

// What a start of each version makes of each record.
TEST(TrialStart, CountsRollsBackOrForgets) {
  struct Row {
    std::string name;
    std::optional<std::string> record;  // the file's text; nothing for no file
    std::string running;
    TrialStart::Action action;
    std::optional<int> starts_after;  // the record's count afterwards; nothing when it is gone
    std::string installed;
    bool refused_after = false;  // the record afterwards refuses 1.0.2
  };
  auto text = [](const UpdateTrial& trial) {
    TempDir scratch;
    auto bundle = scratch.path() / "Zelvar";
    EXPECT_TRUE(write_trial(bundle, trial));
    return testing::read_file(trial_path(bundle));
  };
  std::vector<Row> rows = {
      {"no record", std::nullopt, "1.0.2", TrialStart::Action::None, std::nullopt, "new"},
      {"first start", text(trying(0)), "1.0.2", TrialStart::Action::Trying, 1, "new"},
      {"second start", text(trying(1)), "1.0.2", TrialStart::Action::Trying, 2, "new"},
      {"after two failed starts", text(trying(2)), "1.0.2", TrialStart::Action::RollBack,
       std::nullopt, "old"},
      {"another version runs", text(trying(1)), "1.0.3", TrialStart::Action::None, std::nullopt,
       "new"},
      {"rolled back, the previous version runs",
       text({.state = UpdateTrial::State::RolledBack,
             .version = "1.0.2",
             .previous_version = "1.0.2"}),
       "1.0.2", TrialStart::Action::RolledBack, std::nullopt, "new", true},
      {"refused, the previous version runs",
       text(
           {.state = UpdateTrial::State::Refused, .version = "1.0.2", .previous_version = "1.0.1"}),
       "1.0.1", TrialStart::Action::None, std::nullopt, "new", true},
      {"rolled back, another version runs",
       text({.state = UpdateTrial::State::RolledBack,
             .version = "1.0.2",
             .previous_version = "1.0.1"}),
       "1.0.3", TrialStart::Action::None, std::nullopt, "new"},
      {"not JSON", "{\"state\": ", "1.0.2", TrialStart::Action::None, std::nullopt, "new"},
      {"a previous folder outside", R"({"state": "trying", "version": "1.0.2",
        "previous_version": "1.0.1", "previous": "../elsewhere", "unconfirmed_starts": 2})",
       "1.0.2", TrialStart::Action::None, std::nullopt, "new"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrialFolder trial;
    if (row.record)
      testing::write_file(trial_path(trial.bundle), *row.record);
    auto start = begin_trial_start(trial.bundle, trial.locks, row.running);
    EXPECT_EQ(start.action, row.action);
    auto after = read_trial(trial.bundle);
    ASSERT_TRUE(after);
    if (row.action == TrialStart::Action::RollBack) {
      // The record now says what happened, for the previous version to tell.
      ASSERT_TRUE(*after);
      EXPECT_EQ((*after)->state, UpdateTrial::State::RolledBack);
      EXPECT_EQ((*after)->version, "1.0.2");
      EXPECT_EQ((*after)->previous_version, "1.0.1");
      // The version that failed is a leftover, for the next start to remove.
      EXPECT_EQ(testing::read_file(trial.apps / kPrevious / "share" / "zelvar" / "version.txt"),
                "new");
    } else if (row.starts_after) {
      ASSERT_TRUE(*after);
      EXPECT_EQ((*after)->unconfirmed_starts, *row.starts_after);
    } else if (row.refused_after) {
      ASSERT_TRUE(*after);
      EXPECT_EQ((*after)->state, UpdateTrial::State::Refused);
      EXPECT_EQ(refused_version(trial.bundle), "1.0.2");
    } else {
      EXPECT_FALSE(*after);
    }
    EXPECT_EQ(trial.installed(), row.installed);
  }
}

TEST(TrialStart, APreviousBundleThatIsGoneKeepsTheNewVersion) {
  TrialFolder trial;
  fs::remove_all(trial.apps / kPrevious);
  ASSERT_TRUE(write_trial(trial.bundle, trying(2)));
  EXPECT_EQ(begin_trial_start(trial.bundle, trial.locks, "1.0.2").action, TrialStart::Action::None);
  EXPECT_EQ(trial.installed(), "new");
  EXPECT_FALSE(fs::exists(trial_path(trial.bundle)));
}

TEST(TrialStart, ARecordThatIsNoRegularFileIsNotRead) {
  TrialFolder trial;
  ASSERT_EQ(mkfifo(trial_path(trial.bundle).c_str(), 0600), 0);
  auto read = read_trial(trial.bundle);
  ASSERT_FALSE(read);
  EXPECT_EQ(begin_trial_start(trial.bundle, trial.locks, "1.0.2").action, TrialStart::Action::None);
  EXPECT_FALSE(fs::exists(trial_path(trial.bundle)));
}

TEST(Trial, ConfirmingRemovesTheRecordAndThePreviousBundle) {
  TrialFolder trial;
  ASSERT_TRUE(write_trial(trial.bundle, trying(1)));
  confirm_trial(trial.bundle, trial.locks,
                "1.0.3");  // another version's confirmation changes nothing
  EXPECT_TRUE(fs::exists(trial.apps / kPrevious));
  confirm_trial(trial.bundle, trial.locks, "1.0.2");
  EXPECT_EQ(testing::folder_names(trial.apps), std::vector<std::string>{"Zelvar"});
  EXPECT_EQ(trial.installed(), "new");
}

// The program installs from its downloaded package file and names the previous bundle in the
// record; a failure after the exchange takes the record away again.
TEST(Trial, TheInstallerWritesTheRecord) {
  for (bool flush_fails : {false, true}) {
    SCOPED_TRACE(flush_fails ? "flush fails" : "installed");
    TempDir folder;
    auto apps = folder.path() / "apps";
    auto bundle = testing::make_bundle(apps, "old");
    auto source = testing::read_bytes(testing::make_package(folder.path(), "top", "new"));
    auto package = PackageFile::create(folder.path());
    ASSERT_TRUE(package);
    ASSERT_TRUE(package->append(source));
    auto calls = real_install_system_calls();
    if (flush_fails) {
      calls.flush_folder = [](int) {
        errno = EIO;
        return -1;
      };
    }
    auto installed = install_package_file(*package, bundle, folder.path(),
                                          {.version = "1.0.2", .previous_version = "1.0.1"}, calls);
    EXPECT_EQ(installed.has_value(), !flush_fails);
    auto record = read_trial(bundle);
    ASSERT_TRUE(record);
    if (flush_fails) {
      EXPECT_FALSE(*record);
      EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
      continue;
    }
    ASSERT_TRUE(*record);
    auto leftovers = find_install_leftovers(bundle);
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ((*record)->previous_folder, leftovers[0].filename().string());
    EXPECT_EQ((*record)->version, "1.0.2");
    EXPECT_EQ(testing::read_file(leftovers[0] / "share" / "zelvar" / "version.txt"), "old");
    // Cleaning keeps the previous bundle of the version on trial.
    clean_install_leftovers(bundle, folder.path());
    EXPECT_TRUE(fs::exists(leftovers[0]));
  }
}

// While one holder has the bundle's lock (an installation swapping its bundle in), a cleaning
// waits instead of removing the temporary folders.
TEST(BundleLock, ACleaningWaitsForTheInstallationThatHoldsTheLock) {
  TempDir folder;
  auto apps = folder.path() / "apps";
  auto bundle = testing::make_bundle(apps, "old");
  auto staging = apps / ".Zelvar-update-stage1";
  testing::write_file(staging / "bin" / "zelvar", "being swapped in");
  // Reached by another path, the bundle has the same lock.
  fs::create_directory_symlink(apps, folder.path() / "link");
  auto lock = lock_bundle(folder.path() / "link" / "Zelvar", folder.path());
  ASSERT_TRUE(lock);
  std::atomic<bool> cleaned = false;
  std::thread cleaner([&] {
    clean_install_leftovers(bundle, folder.path());
    cleaned = true;
  });
  // The cleaner stays blocked on the lock, and a start gives up on it after a while.
  EXPECT_EQ(begin_trial_start(bundle, folder.path(), "1.0.1").action, TrialStart::Action::None);
  EXPECT_FALSE(cleaned.load());
  EXPECT_TRUE(fs::exists(staging / "bin" / "zelvar"));
  { auto released = std::move(*lock); }
  cleaner.join();
  EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
}

// A record that another user put beside the bundle (a folder both may write to) decides nothing:
// here it would roll back a version that works.
TEST(TrialStart, ARecordOfAnotherUserIsNotRead) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the record to another user";
  constexpr uid_t kNobody = 65534;
  TrialFolder trial;
  ASSERT_TRUE(write_trial(trial.bundle, trying(2)));
  ASSERT_EQ(chown(trial_path(trial.bundle).c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(read_trial(trial.bundle));
  EXPECT_EQ(refused_version(trial.bundle), std::nullopt);
  EXPECT_EQ(begin_trial_start(trial.bundle, trial.locks, "1.0.2").action, TrialStart::Action::None);
  EXPECT_EQ(trial.installed(), "new");
}

}  // namespace
}  // namespace zelvar
