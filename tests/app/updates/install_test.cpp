/*
 * Checks how an update package, given as the bytes of a tar.gz, replaces the installed bundle
 * folder, and how bundles and leftovers are found. The install tests build an old bundle in a
 * temporary folder, call install_package and read the outcome back from disk. A success leaves the
 * previous bundle in a hidden folder beside the new one until the leftovers are removed; a refused
 * package must leave the old bundle alone in its place. Locks get a temporary folder of their own,
 * so they never appear in the listings that are compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_test_support.h"
#include "updates/install.h"

namespace zelvar {
namespace {

using testing::TarEntry;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(BundleOf, FindsTheBundleOnlyForZelvarBinZelvar) {
  EXPECT_EQ(bundle_of("/opt/apps/Zelvar/bin/zelvar").value(), "/opt/apps/Zelvar");
  // These miss the expected ending in different ways: no Zelvar folder, no bin folder, the wrong
  // case, another executable name, or no path at all.
  for (const char* outside : {"/usr/bin/zelvar", "/opt/Zelvar/zelvar", "/opt/zelvar/bin/zelvar",
                              "/opt/Zelvar/bin/zelvar-test", "/Zelvar/bin/other", ""}) {
    SCOPED_TRACE(outside);
    auto bundle = bundle_of(outside);
    ASSERT_FALSE(bundle);
    // Only the start and the end are compared, because the text between them depends on the path.
    EXPECT_TRUE(bundle.error().message.starts_with("Zelvar installé dans "));
    EXPECT_TRUE(bundle.error().message.ends_with(
        " se met à jour par le gestionnaire de paquets du système, pas de lui-même"));
  }
}

TEST(InstallPackage, SwapsTheNewBundleInAndRemovesTheOldOne) {
  TempDir folder;
  TempDir locks;
  // The bundle gets a folder apart from the package, so that listing it shows just what the
  // install put beside the bundle.
  auto apps = folder.path() / "apps";
  auto bundle = testing::make_bundle(apps, "old");
  // Tells a replaced folder from a merged one: this file must be gone from the new bundle and
  // still be present in the previous one.
  testing::write_file(bundle / "only-in-old.txt", "x");
  // An uncommon mode, so that finding it on the new bundle shows it was carried over from the old
  // folder and is not a default.
  fs::permissions(bundle, fs::perms(0751));
  auto package = testing::make_package(folder.path(), "Zelvar-1.0.2-linux", "new");

  auto installed = install_package(testing::read_bytes(package), bundle, locks.path());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(testing::read_file(bundle / "lib" / "version-link"), "new");
  EXPECT_FALSE(fs::exists(bundle / "only-in-old.txt"));
  EXPECT_TRUE((fs::status(bundle / "bin" / "zelvar").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0751));
  // The previous bundle waits beside the new one until the next start removes it.
  auto leftovers = find_install_leftovers(bundle);
  ASSERT_EQ(leftovers.size(), 1u);
  // The leftover path is the previous bundle's own root, not a folder that contains it.
  EXPECT_EQ(testing::read_file(leftovers[0] / "only-in-old.txt"), "x");
  remove_install_leftovers(leftovers);
  EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
}

TEST(InstallPackage, DropsSetIdBitsAndKeepsTheExecutableBit) {
  TempDir folder;
  TempDir locks;
  auto bundle = testing::make_bundle(folder.path(), "old");
  auto package = folder.path() / "p.tar.gz";
  // 06755 is 0755 with the set-user-ID and set-group-ID bits, and 02644 is 0644 with the
  // set-group-ID bit. After the install the special bits must be gone while the owner's execute
  // bit remains.
  testing::write_tar_gz(package, {{.kind = TarEntry::Kind::Directory, .path = "top/", .mode = 0755},
                                  {.path = "top/bin/zelvar", .content = "new", .mode = 06755},
                                  {.path = "top/share/data", .content = "d", .mode = 02644}});
  ASSERT_TRUE(install_package(testing::read_bytes(package), bundle, locks.path()));
  struct stat status {};
  ASSERT_EQ(stat((bundle / "bin" / "zelvar").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_NE(status.st_mode & S_IXUSR, 0u);
  ASSERT_EQ(stat((bundle / "share" / "data").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & S_ISGID, 0u);
}

// Each package is refused and the old bundle stays exactly as it was, with nothing beside it
// and nothing written outside.
TEST(InstallPackage, RefusesUnsafeOrUnusablePackagesAndKeepsTheOldBundle) {
  struct Row {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error_start;
  };
  // A valid executable, so that a row is refused for its other entry and not for lacking
  // bin/zelvar.
  const TarEntry executable{.path = "top/bin/zelvar", .content = "new", .mode = 0755};
  // Links are judged by walking their target from the folder they lie in. For top/a -> bin/../../x
  // the walk goes down into top/bin, back to top and then above it, so looking only at a leading
  // ".." would miss it. In the row that writes through a link, the error names the link and not
  // the file after it. In "no executable" the path is right but mode 0644 lacks the execute bit.
  std::vector<Row> rows = {
      {"parent folder entry",
       {executable, {.path = "top/../../escaped", .content = "x"}},
       "the package holds a path that leaves its folder: top/../../escaped"},
      {"entry above the package",
       {{.path = "../escaped", .content = "x"}, executable},
       "the package holds a path that leaves its folder: ../escaped"},
      {"absolute path",
       {executable, {.path = "/tmp/zelvar-escaped", .content = "x"}},
       "the package holds an absolute path: /tmp/zelvar-escaped"},
      {"symlink out, then a file through it",
       {executable,
        {.kind = TarEntry::Kind::Symlink, .path = "top/share", .content = "../../../outside"},
        {.path = "top/share/written", .content = "x"}},
       "the package holds a link that points outside it: top/share -> ../../../outside"},
      {"absolute symlink",
       {executable, {.kind = TarEntry::Kind::Symlink, .path = "top/etc", .content = "/etc"}},
       "the package holds a link that points outside it: top/etc -> /etc"},
      {"symlink climbing after descending",
       {executable, {.kind = TarEntry::Kind::Symlink, .path = "top/a", .content = "bin/../../x"}},
       "the package holds a link that points outside it: top/a -> bin/../../x"},
      {"device node",
       {executable, {.kind = TarEntry::Kind::CharDevice, .path = "top/null"}},
       "the package holds a device node, FIFO or socket: top/null"},
      {"fifo",
       {executable, {.kind = TarEntry::Kind::Fifo, .path = "top/pipe"}},
       "the package holds a device node, FIFO or socket: top/pipe"},
      {"hard link",
       {executable,
        {.kind = TarEntry::Kind::Hardlink, .path = "top/bin/copy", .content = "top/bin/zelvar"}},
       "the package holds a hard link: top/bin/copy"},
      {"two top folders",
       {executable, {.path = "other/bin/zelvar", .content = "x"}},
       "the package must hold one top folder, but also holds other/bin/zelvar"},
      {"a file at the top",
       {{.path = "zelvar", .content = "x", .mode = 0755}},
       "the package must hold one top folder, but also holds zelvar"},
      {"no executable",
       {{.path = "top/bin/zelvar", .content = "x", .mode = 0644}},
       "the package holds no executable bin/zelvar"},
      {"empty", {}, "the package is empty"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir folder;
    TempDir locks;
    auto apps = folder.path() / "apps";
    auto bundle = testing::make_bundle(apps, "old");
    auto package = folder.path() / "p.tar.gz";
    testing::write_tar_gz(package, row.entries);
    auto installed = install_package(testing::read_bytes(package), bundle, locks.path());
    ASSERT_FALSE(installed);
    // The whole message is compared, so each row has to hold the full text.
    EXPECT_EQ(installed.error().message, row.error_start);
    EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
    // Together with the listing of apps, this covers both folder levels that an entry climbing
    // with ".." could reach.
    EXPECT_EQ(testing::folder_names(folder.path()), (std::vector<std::string>{"apps", "p.tar.gz"}));
    // An absolute path would land outside the temporary folder, where the listings cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/zelvar-escaped"));
  }
}

TEST(InstallPackage, LinksThatStayInsideAreKept) {
  TempDir folder;
  TempDir locks;
  auto bundle = testing::make_bundle(folder.path(), "old");
  auto package = folder.path() / "p.tar.gz";
  // The leading "./" on the first path must not count as a second top folder. From top/bin,
  // "../lib/zelvar-1.0.2" climbs to top and goes down again, so it stays inside. bin/zelvar is
  // itself a link here, and the mode 0755 of its target is what makes the package usable.
  testing::write_tar_gz(
      package, {{.path = "./top/lib/zelvar-1.0.2", .content = "new", .mode = 0755},
                {.kind = TarEntry::Kind::Symlink,
                 .path = "top/bin/zelvar",
                 .content = "../lib/zelvar-1.0.2"},
                {.kind = TarEntry::Kind::Symlink, .path = "top/current", .content = "./lib"}});
  auto installed = install_package(testing::read_bytes(package), bundle, locks.path());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::read_file(bundle / "bin" / "zelvar"), "new");
  // The target keeps its text as packed, including the "./", and is not rewritten to a resolved
  // path.
  EXPECT_EQ(fs::read_symlink(bundle / "current"), "./lib");
}

TEST(InstallPackage, ACorruptPackageFailsWithTheUnpackersText) {
  TempDir folder;
  TempDir locks;
  auto apps = folder.path() / "apps";
  auto bundle = testing::make_bundle(apps, "old");
  // The package is read into memory and then cut to half its length, so the compressed stream ends
  // too early.
  auto package = testing::read_bytes(testing::make_package(folder.path(), "top", "new"));
  package.resize(package.size() / 2);
  auto installed = install_package(package, bundle, locks.path());
  ASSERT_FALSE(installed);
  // The wording belongs to the unpacker, so the test only asks that there is some.
  EXPECT_FALSE(installed.error().message.empty());
  EXPECT_EQ(testing::read_file(bundle / "share" / "zelvar" / "version.txt"), "old");
  EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
}

TEST(InstallPackage, AFolderThatCannotTakeATemporaryFolderFailsWithItsText) {
  // Root is not held back by the missing write permission, so the failure below would not occur.
  if (geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  TempDir folder;
  TempDir locks;
  auto apps = folder.path() / "apps";
  auto bundle = testing::make_bundle(apps, "old");
  auto package = testing::read_bytes(testing::make_package(folder.path(), "top", "new"));
  // Without the write bit no new folder can be made beside the bundle, although the bundle itself
  // can still be read.
  fs::permissions(apps, fs::perms(0555));
  auto installed = install_package(package, bundle, locks.path());
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and the
  // folder could then not be cleaned up.
  fs::permissions(apps, fs::perms(0755));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to create temporary directory");
}

// The steps after unpacking, with the system calls failing on purpose.
TEST(InstallPackage, AFailedSwapKeepsOrRestoresTheOldBundle) {
  struct Row {
    std::string name;
    int failing_exchange;  // which exchange fails (1 or 2), 0 for none
    bool flush_fails;
    std::string error;  // "{left}" stands for where the old bundle was left
    std::string installed;
  };
  // An install swaps the folders with one exchange and then flushes the parent folder. If the
  // first exchange fails, nothing has moved. If the flush fails, a second exchange puts the old
  // bundle back; if that fails as well, the new bundle stays installed and the message tells where
  // the old one is.
  std::vector<Row> rows = {
      {"exchange refused", 1, false, "Failed to move the new app into place", "old"},
      {"flush fails, swapped back", 0, true, "cannot flush {apps} to disk: Input/output error",
       "old"},
      {"flush fails, swap back fails too", 2, true,
       "failed to install the update and to restore the previous app, which was left at {left}",
       "new"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir folder;
    TempDir locks;
    auto apps = folder.path() / "apps";
    auto bundle = testing::make_bundle(apps, "old");
    auto package = testing::read_bytes(testing::make_package(folder.path(), "top", "new"));
    int exchanges = 0;
    fs::path left;
    // Starts from the real calls and replaces only those a row needs to fail, so the rest of the
    // install works on real files.
    InstallSystemCalls calls = real_install_system_calls();
    calls.exchange = [&](const fs::path& a, const fs::path& b) {
      // Remembers the path beside the bundle: the new bundle waits there before the exchange and
      // the old one lies there after it. The last row needs it for the expected message and to
      // find the old bundle.
      left = a;
      // The count is raised before it is compared, so the first call is number 1 and a row with 0
      // never fails an exchange.
      if (++exchanges == row.failing_exchange) {
        // Fails the way a system call does, with errno set and -1 returned.
        errno = EXDEV;
        return -1;
      }
      return real_install_system_calls().exchange(a, b);
    };
    if (row.flush_fails) {
      calls.flush_folder = [](int) {
        // The code under test turns this errno into the "Input/output error" at the end of the
        // expected message.
        errno = EIO;
        return -1;
      };
    }
    auto installed = install_package(package, bundle, locks.path(), calls);
    ASSERT_FALSE(installed);
    auto error = row.error;
    // The length 6 is that of the placeholder, "{left}" here and "{apps}" below. The paths are
    // known only at run time, so the rows cannot contain them.
    if (auto at = error.find("{left}"); at != std::string::npos)
      error.replace(at, 6, left.string());
    if (auto at = error.find("{apps}"); at != std::string::npos)
      error.replace(at, 6, apps.string());
    EXPECT_EQ(installed.error().message, error);
    EXPECT_EQ(testing::read_file(bundle / "share" / "zelvar" / "version.txt"), row.installed);
    if (row.installed == "old") {
      // Once the old bundle is kept or restored, the unpacked new one must be gone too.
      EXPECT_EQ(testing::folder_names(apps), std::vector<std::string>{"Zelvar"});
    } else {
      // The previous bundle is kept where the message says.
      EXPECT_EQ(testing::read_file(left / "share" / "zelvar" / "version.txt"), "old");
    }
  }
}

TEST(InstallLeftovers, AreRemovedBesideTheBundleOnly) {
  TempDir folder;
  auto bundle = testing::make_bundle(folder.path(), "old");
  // Leftovers are recognized by a name made of a dot, the bundle's folder name and "-update-".
  // Both a half-unpacked package and a previous bundle can lie under such a name.
  testing::write_file(folder.path() / ".Zelvar-update-abc123" / "bin" / "zelvar", "partial");
  testing::write_file(folder.path() / ".Zelvar-update-def456" / "share" / "x", "old bundle");
  // Has the same form but another bundle's name, so it must survive.
  testing::write_file(folder.path() / ".Other-update-1" / "x", "kept");
  testing::write_file(folder.path() / "notes.txt", "kept");
  remove_install_leftovers(find_install_leftovers(bundle));
  // The expected names are in byte order: the dot sorts before capitals, and capitals before small
  // letters.
  EXPECT_EQ(testing::folder_names(folder.path()),
            (std::vector<std::string>{".Other-update-1", "Zelvar", "notes.txt"}));
}

}  // namespace
}  // namespace zelvar
