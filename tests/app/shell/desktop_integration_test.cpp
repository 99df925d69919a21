/*
 * Tests how an unpacked bundle installs its desktop entry and icons for one user, and how they are
 * removed again. The fixture builds a small bundle and separate user and system folders under a
 * temporary home, and the tests compare the reported paths with what is on disk. The uninstall
 * tests extend that fixture: they point the XDG variables at the same folders, install, then run
 * the uninstall command and read its status and its printed text.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher/unix_socket.h"
#include "shell/desktop_integration.h"
#include "shell/uninstall.h"
#include "temporary_home.h"
#include "toolkit/unique_fd.h"

namespace zelvar {

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The entry as the bundle ships it, with bare program names. Integration replaces Exec with the
// quoted full path, adds the bundle mark and drops the TryExec line, as the expected text in the
// first test shows.
constexpr std::string_view kBundleEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Zelvar\n"
    "TryExec=zelvar\n"
    "Exec=zelvar\n"
    "Icon=zelvar\n"
    "StartupWMClass=zelvar\n";

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates missing parent folders and replaces any earlier contents.
void write_file(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// What identifies a file on disk: replacing it gives another inode.
ino_t inode_of(const fs::path& path) {
  struct stat status {};
  // A failed stat marks the test as failed but does not stop it; the zeroed status then gives
  // inode 0.
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

TEST(BundleDesktopEntry, StartsTheBundlesProgramQuotedAndMarksTheEntry) {
  struct Row {
    const char* program;
    const char* exec;
  };
  // The order of escaping matters. In the last row $ first becomes \$ and then \\$, while a single
  // backslash becomes two and then four. The percent sign is doubled to %%. Spaces and accents
  // need nothing beyond the quotes.
  const Row rows[] = {
      {"/home/ana/.local/opt/Zelvar/bin/zelvar",
       R"(Exec="/home/ana/.local/opt/Zelvar/bin/zelvar")"},
      {"/home/ana/Mes applis é/Zelvar/bin/zelvar",
       R"(Exec="/home/ana/Mes applis é/Zelvar/bin/zelvar")"},
      // Reserved characters are escaped inside the quotes, then every backslash is doubled,
      // and a percent sign is not a field code.
      {"/opt/a$b`c\"d\\e 100%/Zelvar/bin/zelvar",
       R"(Exec="/opt/a\\$b\\`c\\"d\\\\e 100%%/Zelvar/bin/zelvar")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    auto entry = bundle_desktop_entry(kBundleEntry, row.program);
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(*entry, std::string("[Desktop Entry]\nType=Application\nName=Zelvar\n") + row.exec +
                          "\nX-Zelvar-Bundle=true\nIcon=zelvar\nStartupWMClass=zelvar\n");
  }

  // An entry that already carries the mark keeps one.
  auto again = bundle_desktop_entry(*bundle_desktop_entry(kBundleEntry, "/opt/Zelvar/bin/zelvar"),
                                    "/opt/Zelvar/bin/zelvar");
  ASSERT_TRUE(again);
  // Equal first and last positions mean that the mark does not occur twice.
  EXPECT_EQ(again->find(kBundleEntryMark), again->rfind(kBundleEntryMark));

  // An entry without an Exec line is refused, as there is nothing to point at the bundle's
  // program.
  EXPECT_FALSE(bundle_desktop_entry("[Desktop Entry]\nName=Zelvar\n", "/opt/Zelvar/bin/zelvar"));
  // The line break in this path would otherwise start a second Exec line in the entry, so the path
  // is refused instead of escaped.
  auto control = bundle_desktop_entry(kBundleEntry, "/opt/a\nExec=evil/Zelvar/bin/zelvar");
  ASSERT_FALSE(control);
  EXPECT_THAT(control.error().message, HasSubstr("control character"));
}

// A bundle unpacked in a folder whose name has a space and an accent, with a user data folder
// and a system data folder of the test's own.
class DesktopIntegrationTest : public ::testing::Test {
 protected:
  // The two icons have different contents so that a mix-up of sizes would show. Nothing is written
  // to the system folder here; a test that wants a system-wide install adds the entry itself.
  DesktopIntegrationTest() {
    bundle_ = home_.root() / "Mes applis é" / "Zelvar";
    write_file(bundle_ / "bin" / "zelvar", "program");
    write_file(bundle_ / "share" / "applications" / "zelvar.desktop", kBundleEntry);
    write_file(bundle_ / "share" / "icons" / "hicolor" / "32x32" / "apps" / "zelvar.png", "small");
    write_file(bundle_ / "share" / "icons" / "hicolor" / "128x128" / "apps" / "zelvar.png", "big");
    places_ = {.data_home = home_.home() / ".local" / "share",
               .system_data = {home_.root() / "usr" / "share"}};
  }

  fs::path user_entry() const { return places_.data_home / "applications" / "zelvar.desktop"; }
  fs::path user_icon(const char* size) const {
    return places_.data_home / "icons" / "hicolor" / size / "apps" / "zelvar.png";
  }

  TemporaryHome home_;
  fs::path bundle_;
  DesktopPlaces places_;
};

TEST_F(DesktopIntegrationTest, WritesTheEntryAndIconsOnceAndAgainWhenTheyDiffer) {
  auto first = integrate_bundle(bundle_, places_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_THAT(first->written,
              UnorderedElementsAre(user_entry(), user_icon("32x32"), user_icon("128x128")));
  EXPECT_THAT(read_file(user_entry()), HasSubstr("Exec=\"" + (bundle_ / "bin/zelvar").string()));
  EXPECT_EQ(read_file(user_icon("128x128")), "big");

  // Nothing differs: nothing is written, not even the same bytes again.
  auto entry_inode = inode_of(user_entry());
  // Reading the contents back could not tell an untouched file from one replaced by the same
  // bytes; the inode can.
  auto icon_inode = inode_of(user_icon("32x32"));
  auto second = integrate_bundle(bundle_, places_);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->written.empty());
  EXPECT_EQ(inode_of(user_entry()), entry_inode);
  EXPECT_EQ(inode_of(user_icon("32x32")), icon_inode);

  // An update brought a new icon; the bundle moved: only what differs is written again.
  write_file(bundle_ / "share" / "icons" / "hicolor" / "32x32" / "apps" / "zelvar.png", "new");
  // The entry and the large icon still match the bundle, so the small icon alone is reported.
  auto updated = integrate_bundle(bundle_, places_);
  ASSERT_TRUE(updated);
  EXPECT_THAT(updated->written, UnorderedElementsAre(user_icon("32x32")));
  auto moved = home_.root() / "ailleurs" / "Zelvar";
  fs::create_directories(moved.parent_path());
  // The icons keep their bytes through the move, but the entry names the program by its full path
  // and so goes out of date.
  fs::rename(bundle_, moved);
  auto after_move = integrate_bundle(moved, places_);
  ASSERT_TRUE(after_move);
  EXPECT_THAT(after_move->written, UnorderedElementsAre(user_entry()));
  EXPECT_THAT(read_file(user_entry()), HasSubstr("Exec=\"" + (moved / "bin/zelvar").string()));
}

// Two reasons for leaving the user's folder as it is: an entry in a system data folder, and a user
// entry without the bundle mark. Both count as success, with nothing written and the reason given
// in skipped.
TEST_F(DesktopIntegrationTest, LeavesASystemInstallAndTheUsersOwnEntryAlone) {
  write_file(places_.system_data[0] / "applications" / "zelvar.desktop", kBundleEntry);
  auto system = integrate_bundle(bundle_, places_);
  ASSERT_TRUE(system);
  EXPECT_TRUE(system->written.empty());
  EXPECT_THAT(system->skipped, HasSubstr("installed for every user"));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_FALSE(fs::exists(user_icon("32x32")));

  // The system entry would otherwise still be found, and the user's own entry would not be the
  // reason for skipping.
  fs::remove_all(places_.system_data[0]);
  write_file(user_entry(), "[Desktop Entry]\nName=Zelvar à ma façon\nExec=zelvar\n");
  auto own = integrate_bundle(bundle_, places_);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->written.empty());
  EXPECT_THAT(own->skipped, HasSubstr("the user's own entry"));
  EXPECT_EQ(read_file(user_entry()), "[Desktop Entry]\nName=Zelvar à ma façon\nExec=zelvar\n");

  // Removal takes only an entry a bundle wrote.
  auto removed = remove_desktop_integration(places_);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_TRUE(fs::exists(user_entry()));
}

// Removal goes by individual files, not by folders: another program's icon and entry beside the
// removed ones must survive.
TEST_F(DesktopIntegrationTest, RemovalTakesTheEntryAndIconsItWrote) {
  ASSERT_TRUE(integrate_bundle(bundle_, places_));
  auto other_icon = places_.data_home / "icons" / "hicolor" / "32x32" / "apps" / "autre.png";
  auto other_entry = places_.data_home / "applications" / "autre.desktop";
  write_file(other_icon, "other");
  write_file(other_entry, "[Desktop Entry]\n");

  auto removed = remove_desktop_integration(places_);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_THAT(*removed,
              UnorderedElementsAre(user_entry(), user_icon("32x32"), user_icon("128x128")));
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(other_icon));
  EXPECT_TRUE(fs::exists(other_entry));
}

// The result has three outcomes. It is empty when the first argument is not exactly --uninstall,
// so the launch goes on as usual; it is valid for the two accepted forms; and it is present but
// invalid when --uninstall is followed by anything else, so that a mistyped removal is not taken
// for a launch.
TEST(UninstallRequest, IsTheFirstArgumentOnly) {
  EXPECT_FALSE(parse_uninstall_request({"zelvar"}));
  EXPECT_FALSE(parse_uninstall_request({"zelvar", "--minimized"}));
  EXPECT_FALSE(parse_uninstall_request({"zelvar", "--minimized", "--uninstall"}));
  EXPECT_FALSE(parse_uninstall_request({"zelvar", "--uninstall=1"}));

  auto plain = parse_uninstall_request({"zelvar", "--uninstall"});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->valid);
  EXPECT_EQ(plain->removal, Removal::DesktopFiles);
  auto purge = parse_uninstall_request({"zelvar", "--uninstall", "--purge"});
  ASSERT_TRUE(purge);
  EXPECT_TRUE(purge->valid);
  EXPECT_EQ(purge->removal, Removal::EverythingElse);
  for (auto args : {std::vector<std::string>{"zelvar", "--uninstall", "--minimized"},
                    std::vector<std::string>{"zelvar", "--uninstall", "--purge", "x"}}) {
    auto request = parse_uninstall_request(args);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->valid);
  }
}

// `zelvar --uninstall` on the user's real folders (a temporary HOME), with its output captured.
class UninstallTest : public DesktopIntegrationTest {
 protected:
  // The uninstall command is given no folders for the desktop files, so the environment has to
  // lead it to those in places_, which the base constructor has already filled. Among the data
  // folders, the one under the configuration folder is named after the identifier, those under
  // data and cache after the package.
  UninstallTest() {
    setenv("XDG_DATA_HOME", places_.data_home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.home() / ".cache").c_str(), 1);
    setenv("XDG_DATA_DIRS", places_.system_data[0].c_str(), 1);
    context_.product_name = "Zelvar";
    context_.identifier = "app.zelvar.desktop";
    context_.package_name = "zelvar";
    autostart_ = home_.config() / "autostart" / "Zelvar.desktop";
    data_folders_ = {home_.config() / context_.identifier,
                     places_.data_home / context_.package_name,
                     home_.home() / ".cache" / context_.package_name};
  }
  // The variables are process-wide and would otherwise point later tests at a temporary home that
  // is gone.
  ~UninstallTest() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_DIRS");
  }

  // Everything a week of use leaves behind.
  void use_the_program() {
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(integrate_bundle(bundle_, places_));
    write_file(autostart_, "[Desktop Entry]\n");
    for (const auto& folder : data_folders_)
      write_file(folder / "some-file", "data");
  }

  // Runs the command with its output going to memory, and returns the exit status with the text.
  std::pair<int, std::string> run(const UninstallRequest& request) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    int status = uninstall(request, context_, out, {.socket_folder = home_.root().string()});
    // The buffer and its size are final only once the stream is closed, so closing comes before
    // the copy. The buffer was allocated by open_memstream and is freed by the caller.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return {status, text};
  }

  toolkit::Context context_;
  fs::path autostart_;
  std::vector<fs::path> data_folders_;
};

// A plain uninstall takes the desktop files and the autostart entry but keeps the user's data. A
// second run finds nothing and still succeeds, so repeating it does no harm.
TEST_F(UninstallTest, RemovesWhatTheProgramWroteAndPrintsIt) {
  use_the_program();
  auto [status, printed] = run({.removal = Removal::DesktopFiles});
  EXPECT_EQ(status, 0);
  for (const auto& gone : {user_entry(), user_icon("32x32"), user_icon("128x128"), autostart_}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_THAT(printed, HasSubstr("supprimé : " + gone.string() + "\n"));
  }
  for (const auto& folder : data_folders_)
    EXPECT_TRUE(fs::exists(folder / "some-file")) << folder;

  auto [again, nothing] = run({.removal = Removal::DesktopFiles});
  EXPECT_EQ(again, 0);
  EXPECT_EQ(nothing, "Rien à supprimer.\n");
}

TEST_F(UninstallTest, PurgeAlsoRemovesTheProgramsData) {
  use_the_program();
  auto [status, printed] = run({.removal = Removal::EverythingElse});
  EXPECT_EQ(status, 0);
  for (const auto& folder : data_folders_) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_THAT(printed, HasSubstr("supprimé : " + folder.string() + "\n"));
  }
  EXPECT_FALSE(fs::exists(user_entry()));
  // Even a purge leaves the unpacked bundle in place.
  EXPECT_TRUE(fs::exists(bundle_ / "bin" / "zelvar"));
}

// A listening socket at the instance's channel path stands in for a running program. The refusal
// must come before any removal, hence the checks that entry, autostart file and data folders are
// still there.
TEST_F(UninstallTest, RefusesWhileAnInstanceRuns) {
  use_the_program();
  auto path = channel_path(home_.root().string(), context_.identifier);
  // Non-blocking, so that the accept below reports EAGAIN when no connection is waiting instead of
  // hanging the test.
  toolkit::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener.get(), 4), 0);

  auto [status, printed] = run({.removal = Removal::EverythingElse});
  EXPECT_NE(status, 0);
  EXPECT_EQ(printed, "Zelvar est en cours d'exécution : quittez-le, puis recommencez.\n");
  // Found without a connection: to the instance, any connection is a launch.
  toolkit::UniqueFd connected(accept(listener.get(), nullptr, nullptr));
  EXPECT_FALSE(connected);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(fs::exists(user_entry()));
  EXPECT_TRUE(fs::exists(autostart_));
  for (const auto& folder : data_folders_)
    EXPECT_TRUE(fs::exists(folder)) << folder;

  // A malformed request gets the usage text and status 2, even with the listener still open.
  auto [usage, text] = run({.valid = false});
  EXPECT_EQ(usage, 2);
  EXPECT_THAT(text, HasSubstr("usage"));
}

}  // namespace

}  // namespace zelvar
