/*
 * Checks the path a download takes: whether its origin allows it, which folder it goes to, what
 * name it gets, and how the finished file is put in place. The name and address checks are tables
 * of inputs and expected results, while the file checks work on a real folder under a temporary
 * home. Folder lookup depends on process-wide environment variables, so that test clears what it
 * sets. The last test builds an app on the headless backend, because the hooks are tied to the
 * thread that makes them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "downloads/download_files.h"
#include "downloads/downloads.h"
#include "headless_backend.h"
#include "temporary_home.h"

namespace zelvar {
namespace {

std::string read(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a content
  // mismatch.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& text) {
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // caller goes on. The folder must already exist; a failed write goes unreported.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const std::string long_stem(300, 'a');
  const std::string accents(150, 'x');  // followed by two-byte letters cut mid-way below
  // Both slash and backslash separate folders, and only the last part is kept: "a/" leaves nothing
  // and gets the fallback name. Control characters vanish without a replacement.
  std::vector<Case> cases = {
      {"planning.ics", "planning.ics"},
      {"Rapport mensuel.pdf", "Rapport mensuel.pdf"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\Windows\\évil.exe", "évil.exe"},
      {"/etc/passwd", "passwd"},
      {".hidden", "hidden"},
      {"...", "téléchargement"},
      {"", "téléchargement"},
      {"a/", "téléchargement"},
      {"  devis .pdf. ", "devis .pdf"},
      {"fac\ttu\nre\x1b\x7f.pdf", "facture.pdf"},
      {"Réunion d'équipe — 12:00.ics", "Réunion d'équipe — 12:00.ics"},
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_stem + ".tar.gz", std::string(193, 'a') + ".tar.gz"},
      {long_stem, std::string(200, 'a')},
  };
  // A name cut inside a two-byte letter loses the whole letter.
  std::string letters;
  for (int i = 0; i < 120; ++i)
    letters += "é";
  // The extension takes 4 of the 200 bytes, leaving 196: "x" and 195 more, which is 97 letters and
  // half of another. The half is dropped, so 194 bytes of letters stay and the name is 199 bytes
  // long.
  cases.push_back({"x" + letters + ".csv", "x" + letters.substr(0, 194) + ".csv"});
  for (auto& [suggested, expected] : cases) {
    SCOPED_TRACE(suggested);
    EXPECT_EQ(safe_file_name(suggested), expected);
    // The limit counts bytes, not letters, and includes the extension.
    EXPECT_LE(safe_file_name(suggested).size(), 200u);
  }
}

TEST(DownloadNames, DuplicatesAreNumberedBeforeTheExtension) {
  struct Case {
    std::string name;
    int number;
    std::string expected;
  };
  // Number 0 means no duplicate and leaves the name alone. ".tar.gz" moves as one extension, but
  // in "v1.2.pdf" only ".pdf" does.
  std::vector<Case> cases = {
      {"planning.ics", 0, "planning.ics"},
      {"planning.ics", 1, "planning (1).ics"},
      {"planning.ics", 12, "planning (12).ics"},
      {"export.tar.gz", 2, "export (2).tar.gz"},
      {"notes", 1, "notes (1)"},
      {"v1.2.pdf", 1, "v1.2 (1).pdf"},
      {"téléchargement", 3, "téléchargement (3)"},
  };
  for (auto& [name, number, expected] : cases) {
    SCOPED_TRACE(name + " #" + std::to_string(number));
    EXPECT_EQ(numbered_file_name(name, number), expected);
  }
}

TEST(DownloadFiles, AFinishedFileNeverReplacesAnother) {
  TemporaryHome home;
  auto folder = home.home() / "Downloads";
  std::vector<std::filesystem::path> saved;
  for (int i = 0; i < 3; ++i) {
    auto temporary = reserve_temporary_file(folder, "planning.ics");
    ASSERT_TRUE(temporary) << temporary.error().message;
    // The leading dot keeps an unfinished download out of ordinary folder listings.
    EXPECT_TRUE(temporary->filename().string().starts_with(".planning.ics."));
    write(*temporary, "copy " + std::to_string(i));
    auto placed = place_without_replacing(*temporary, folder, "planning.ics");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_FALSE(std::filesystem::exists(*temporary));
    saved.push_back(*placed);
  }
  EXPECT_EQ(saved[0], folder / "planning.ics");
  EXPECT_EQ(saved[1], folder / "planning (1).ics");
  EXPECT_EQ(saved[2], folder / "planning (2).ics");
  // Contents are read only after all three rounds, so a later file that overwrote an earlier one
  // would be noticed.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(read(saved[i]), "copy " + std::to_string(i));
  // The iterator also returns dot files, so a leftover temporary file would make this 4.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
}

TEST(DownloadFiles, TheFolderComesFromTheEnvironmentTheUserDirsFileOrHome) {
  TemporaryHome home;
  // A value inherited from the desktop would otherwise decide the first result.
  unsetenv("XDG_DOWNLOAD_DIR");
  EXPECT_EQ(download_folder().value(), home.home() / "Downloads");

  // Writing the file does not create its folder.
  std::filesystem::create_directories(home.config());
  write(home.config() / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  EXPECT_EQ(download_folder().value(), home.home() / "Téléchargements");

  // The home folder itself means the user has no download folder.
  write(home.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(download_folder().value(), home.home() / "Downloads");

  setenv("XDG_DOWNLOAD_DIR", (home.root() / "elsewhere").c_str(), 1);
  EXPECT_EQ(download_folder().value(), home.root() / "elsewhere");
  // A relative value is passed over, and since the file still names the home folder, the default
  // comes back.
  setenv("XDG_DOWNLOAD_DIR", "relative/path", 1);
  EXPECT_EQ(download_folder().value(), home.home() / "Downloads");
  unsetenv("XDG_DOWNLOAD_DIR");
}

TEST(DownloadFiles, FileAddressesArePercentEncoded) {
  // Escaping works on UTF-8 bytes, so "é" becomes two escapes, while the slashes stay.
  EXPECT_EQ(file_uri("/home/é/Downloads/planning (1).ics"),
            "file:///home/%C3%A9/Downloads/planning%20%281%29.ics");
  // Left bare, "#" would start a fragment and "?" a query.
  EXPECT_EQ(file_uri("/tmp/a#b?c"), "file:///tmp/a%23b%3Fc");
}

TEST(DownloadOrigin, OnlyTheServersOriginMayDownload) {
  const std::string server = "https://app.zelvar.app";
  const std::string page = "https://app.zelvar.app/planning";
  struct Case {
    std::string url;
    std::string requested;
    std::string page;
    bool allowed;
  };
  // The final address and the one first requested must both match. A blob address is judged by the
  // origin inside it; a data address has none, so the page's origin decides.
  std::vector<Case> cases = {
      {"https://app.zelvar.app/export.ics", "https://app.zelvar.app/export.ics", page, true},
      {"https://app.zelvar.app:443/a", "https://app.zelvar.app/a", page, true},
      {"blob:https://app.zelvar.app/8c1e", "blob:https://app.zelvar.app/8c1e", page, true},
      {"data:text/plain,hello", "data:text/plain,hello", page, true},
      // Redirected away, or asked from elsewhere.
      {"https://cdn.example.com/a", "https://app.zelvar.app/a", page, false},
      {"https://app.zelvar.app/a", "https://evil.example/a", page, false},
      {"http://app.zelvar.app/a", "http://app.zelvar.app/a", page, false},
      {"blob:https://evil.example/8c1e", "blob:https://evil.example/8c1e", page, false},
      {"data:text/plain,hello", "data:text/plain,hello", "https://evil.example/", false},
      {"data:text/plain,hello", "data:text/plain,hello", "zelvar://localhost/index.html", false},
      {"file:///etc/passwd", "file:///etc/passwd", page, false},
  };
  for (auto& [url, requested, from, allowed] : cases) {
    SCOPED_TRACE(url + " from " + from);
    toolkit::DownloadRequest request{
        .url = url, .requested_url = requested, .page_url = from, .suggested_name = "a"};
    EXPECT_EQ(download_allowed(request, server), allowed);
  }
  toolkit::DownloadRequest request{.url = page, .requested_url = page, .page_url = page};
  // With an unparsable server address nothing matches, so the download is refused.
  EXPECT_FALSE(download_allowed(request, "not an address"));
}

// The window reports its downloads on the main thread, where the hooks were made; a report
// from another thread is a fault of the caller, stopped where it happens.
TEST(DownloadHooks, ReportsFromAnotherThreadEndTheProcess) {
  // This style runs the test program afresh for each death check instead of continuing in a plain
  // fork, which matters once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = toolkit::Builder().build(toolkit::Context{},
                                      std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
  ASSERT_TRUE(app) << app.error().message;
  auto hooks = download_hooks(**app);
  // On the hooks' own thread an end nobody waits for is simply ignored.
  hooks.finished({.path = "/nowhere/.unknown.part"});
  // The thread starts inside the checked statement, so only the child process dies. Joining keeps
  // the statement from finishing before the call is made.
  EXPECT_DEATH(std::thread([&] { (void)hooks.destination({.suggested_name = "a.pdf"}); }).join(),
               "download destination called outside its thread");
  EXPECT_DEATH(std::thread([&] { hooks.finished({.path = "/nowhere/.unknown.part"}); }).join(),
               "download end called outside its thread");
}

}  // namespace
}  // namespace zelvar
