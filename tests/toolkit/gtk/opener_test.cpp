#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop_services.h"
#include "temp_dir.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A desktop of the test's own on the system's type database: an editor that opens documents
// and images, and an emulator of Windows programs that is also the default for VBScript files.
// GLib reads these folders once, at their first use: this process's only test sets them first.
void make_desktop(const fs::path& root) {
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  const std::string documents = "text/plain;text/calendar;application/pdf;image/png;";
  write(
      root / "data" / "applications" / "editor.desktop",
      "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %f\nMimeType=" + documents + "\n");
  write(root / "data" / "applications" / "emulator.desktop",
        "[Desktop Entry]\nType=Application\nName=Emulator\nExec=true %f\n"
        "MimeType=application/x-ms-dos-executable;application/x-msi;text/vbscript;\n");
  write(root / "config" / "mimeapps.list",
        "[Default Applications]\ntext/plain=editor.desktop\ntext/calendar=editor.desktop\n"
        "application/pdf=editor.desktop\nimage/png=editor.desktop\n"
        "text/vbscript=emulator.desktop\n");
}

// The first bytes of a 64-bit little-endian ELF file of the given type (2: a program, 3: a
// shared object, as programs built position-independent are).
std::string elf_header(char type) {
  std::string header = "\177ELF\2\1\1";
  header.resize(16, '\0');
  return header + type + std::string("\0\x3e\0", 3);
}

TEST(GioOpener, TellsFilesThatOpeningWouldRunFromDocuments) {
  zelvar::TempDir root;
  make_desktop(root.path());
  struct Row {
    std::string name;
    std::string content;
    bool runs_code;
  } rows[] = {
      // Documents go to the editor.
      {"planning.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", false},
      {"notes.txt", "Notes du jour : réunion à 10 h.\n", false},
      {"rapport.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", false},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
      // Scripts and programs, by name or, without a telling name, by their first bytes.
      {"installer.sh", "#!/bin/sh\necho\n", true},
      {"lancer", "#!/bin/sh\necho\n", true},
      {"outil.py", "print(1)\n", true},
      {"programme", elf_header(2), true},
      {"bibliotheque", elf_header(3), true},
      // Desktop entries, Windows programs and installers, packages.
      {"raccourci.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=sh\n", true},
      {"setup.exe", "MZ\x90\0\x03\0\0\0", true},
      {"setup.msi", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", true},
      {"paquet.deb", "!<arch>\ndebian-binary   ", true},
      {"outil.jar", std::string("PK\x03\x04\x14\0\0\0", 8), true},
      // A text type, but its default application runs Windows programs.
      {"macro.vbs", "MsgBox \"x\"\n", true},
  };
  GioOpener opener;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write(root.path() / "Downloads" / row.name, row.content);
    EXPECT_EQ(opener.opening_runs_code((root.path() / "Downloads" / row.name).string()),
              row.runs_code);
  }
  // A file that is not there cannot be looked at: taken as one that would run.
  EXPECT_TRUE(opener.opening_runs_code((root.path() / "Downloads" / "parti.pdf").string()));
}

}  // namespace
}  // namespace toolkit
