/*
 * Checks how the program gets itself started at login, from the text of the startup entry up to
 * the page operations that switch it on and off. The LoginItemFiles tests format a command in
 * memory and compare the exact text, or read it back through a small model of a desktop's Exec
 * parser. The LoginItemManager tests register and remove real files under a TemporaryHome, whose
 * config folder is where the entry is expected. The LoginItemFacility tests build an app on a
 * headless backend and reach the same manager through it.
 */
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_backend.h"
#include "program/context.h"
#include "shell/login_item.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads an Exec line back the way desktops do: the key file's string escapes, then field codes
// ("%%" is a literal "%"), then the quoting rules of the shell-like argument syntax.
std::vector<std::string> exec_as_desktops_read_it(const std::string& entry) {
  // The g_auto declarations free what they hold on each return path. The parenthesised results
  // make a comparison with the expected arguments fail and print the stage that went wrong.
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error))
    return {"(unreadable entry)"};
  // This undoes only the key file's layer of escapes: a written \\$ comes back as \$, and the
  // remaining backslash is left for the shell-style parse.
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  if (!exec)
    return {"(no Exec)"};
  std::string expanded;
  for (const char* c = exec; *c; ++c) {
    // Both characters of a pair are consumed at once, so %%%%f becomes %%f and not %f. Looking at
    // c[1] is within bounds even on the last character, because the terminating zero is there.
    if (*c == '%' && c[1] == '%') {
      expanded += '%';
      ++c;
    } else if (*c == '%') {
      return {"(field code)"};
    } else {
      expanded += *c;
    }
  }
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error))
    return {"(unparsable Exec)"};
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  return args;
}

// Fills in the manager by hand, without the link resolving of make_login_item_manager, so a test
// can use a path that is relative, missing or full of special characters.
LoginItemManager manager_for(const fs::path& program) {
  return {.command = {.name = "Zelvar", .program_path = program, .arguments = {"--minimized"}}};
}

// A real executable file at `path` (the login item only checks that the path exists).
fs::path make_program(const fs::path& path) {
  write(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The expected texts carry two layers: quoting for the argument, then the key file's own escapes.
// A quote becomes \" in the first and \\" in the second, and one backslash ends up as four. A
// space, an ampersand or an apostrophe calls for quotes but no backslash, while a percent sign is
// doubled without calling for quotes.
TEST(LoginItemFiles, ExecArgumentsAreQuotedAndEscaped) {
  struct Row {
    std::string argument;
    std::string written;
  };
  std::vector<Row> rows = {
      {"--minimized", "--minimized"},
      {"", R"("")"},
      {"/opt/Zelvar Beta/bin/zelvar", R"("/opt/Zelvar Beta/bin/zelvar")"},
      {"/opt/R&D/zelvar", R"("/opt/R&D/zelvar")"},
      {R"(/opt/say "hi"/zelvar)", R"("/opt/say \\"hi\\"/zelvar")"},
      {"/opt/it's/zelvar", R"("/opt/it's/zelvar")"},
      {"/opt/`id`/zelvar", R"("/opt/\\`id\\`/zelvar")"},
      {"/opt/$HOME/zelvar", R"("/opt/\\$HOME/zelvar")"},
      {R"(/opt/back\slash/zelvar)", R"("/opt/back\\\\slash/zelvar")"},
      {"/opt/100%/zelvar", "/opt/100%%/zelvar"},
      {"/opt/100% sure/zelvar", R"("/opt/100%% sure/zelvar")"},
      {"/opt/Zélvar/zelvar", "/opt/Zélvar/zelvar"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.argument);
    EXPECT_EQ(exec_argument(row.argument), row.written);
  }
  EXPECT_EQ(exec_argument("/usr/bin/zelvar", Quoting::Always), R"("/usr/bin/zelvar")");
}

TEST(LoginItemFiles, AutostartEntryRunsTheProgramWithMinimized) {
  auto entry = autostart_entry(manager_for("/opt/Zelvar/bin/zelvar").command);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zelvar\n"
            "Exec=\"/opt/Zelvar/bin/zelvar\" --minimized\n"
            "Terminal=false\n");
}

// A round trip: whatever the writer escapes, the reader must undo. For /$c the entry holds \\$,
// the key file gives \$ and the parse gives $. The %%f is written as %%%%f and shrinks back.
// Spaces would split the path if the quotes were lost.
TEST(LoginItemFiles, AutostartEntryReadsBackAsTheSameProgramPath) {
  for (std::string path :
       {"/usr/bin/zelvar", "/opt/R&D <test>/Zelvar's \"app\"/zelvar", "/a/`b`/$c/\\d/%e/%%f",
        "/opt/semi;colon|pipe*star?hash#(paren)~tilde/zelvar", "/opt/Zélvar ✓/zelvar",
        "/opt/trailing space /zelvar", "/opt/a=b/zelvar"}) {
    SCOPED_TRACE(path);
    auto entry = autostart_entry(manager_for(path).command);
    ASSERT_TRUE(entry);
    EXPECT_THAT(exec_as_desktops_read_it(*entry), ::testing::ElementsAre(path, "--minimized"));
  }
}

TEST(LoginItemFiles, AutostartEntryRefusesControlCharacters) {
  // Each path carries one character below 0x20, which the entry refuses instead of escaping.
  for (std::string path : std::vector<std::string>{"/opt/line\nbreak/zelvar", "/opt/return\r/z",
                                                   "/opt/tab\t/z", "/opt/escape\x1b/z"}) {
    SCOPED_TRACE(path);
    auto entry = autostart_entry(manager_for(path).command);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message,
              "app path contains a line break or control character: " + path);
  }
}

// Unlike a path, a name with a line break is accepted: the break is written as \n and cannot start
// a new key. The leading space becomes \s, because a key file reader skips plain blanks after the
// equals sign.
TEST(LoginItemFiles, AutostartEntryEscapesTheName) {
  LoginCommand command{.name = " Zel\\var\nX", .program_path = "/z", .arguments = {}};
  auto entry = autostart_entry(command);
  ASSERT_TRUE(entry);
  EXPECT_THAT(*entry, ::testing::HasSubstr("\nName=\\sZel\\\\var\\nX\n"));
}

// The program and its arguments are separate strings in the list, so they need no quoting as in
// the Exec line. The exact comparison also covers the absence of a line break at the end.
TEST(LoginItemFiles, LaunchAgentPropertyListHasTheSystemsLayout) {
  LoginCommand command{.name = "Zelvar",
                       .program_path = "/Applications/Zelvar.app/Contents/MacOS/Zelvar",
                       .arguments = {"--minimized"}};
  EXPECT_EQ(launch_agent_plist(command),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "  <key>Label</key>\n"
            "  <string>Zelvar</string>\n"
            "  <key>AssociatedBundleIdentifiers</key>\n"
            "  <array></array>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array><string>/Applications/Zelvar.app/Contents/MacOS/Zelvar</string>"
            "<string>--minimized</string></array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  </dict>\n"
            "</plist>");
}

TEST(LoginItemFiles, LaunchAgentPropertyListEscapesEveryText) {
  LoginCommand command{.name = "R&D <Zelvar>",
                       .program_path = "/Apps/R&D <1>/Zelvar \"x\"",
                       .arguments = {"--a&b", "<c>"}};
  auto plist = launch_agent_plist(command);
  EXPECT_THAT(plist, ::testing::HasSubstr("  <string>R&amp;D &lt;Zelvar&gt;</string>\n"));
  EXPECT_THAT(plist, ::testing::HasSubstr(
                         "  <array><string>/Apps/R&amp;D &lt;1&gt;/Zelvar \"x\"</string>"
                         "<string>--a&amp;b</string><string>&lt;c&gt;</string></array>\n"));
  EXPECT_FALSE(plist.ends_with("\n"));
}

TEST(LoginItemManager, ProgramPathIsTheCanonicalTarget) {
  TemporaryHome home;
  auto program = make_program(home.root() / "real" / "bin" / "zelvar");
  fs::create_directories(home.root() / "links");
  fs::create_symlink(program, home.root() / "links" / "zelvar");
  // A relative link counts from its own folder, so links/dir leads to real. The second path below
  // then goes into bin, back out and in again, and still ends at the same program file.
  fs::create_symlink("../real", home.root() / "links" / "dir");

  for (auto link : {home.root() / "links" / "zelvar",
                    home.root() / "links" / "dir" / "bin" / ".." / "bin" / "zelvar"}) {
    SCOPED_TRACE(link);
    auto manager = make_login_item_manager("Zelvar", link);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->command.name, "Zelvar");
    EXPECT_EQ(manager->command.program_path, fs::canonical(program).string());
    EXPECT_THAT(manager->command.arguments, ::testing::ElementsAre("--minimized"));
  }

  auto missing = make_login_item_manager("Zelvar", home.root() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message,
              ::testing::StartsWith("cannot find the path of the running program"));

  auto running = make_login_item_manager("Zelvar");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->command.program_path, fs::canonical("/proc/self/exe").string());
}

TEST(LoginItemManager, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  TemporaryHome home;
  auto manager = manager_for(make_program(home.root() / "R&D folder" / "zelvar"));
  auto entry = home.config() / "autostart" / "Zelvar.desktop";
  ASSERT_FALSE(fs::exists(entry.parent_path()));
  // The result is compared with a value because it can also hold an error; EXPECT_FALSE would only
  // ask whether it holds one.
  EXPECT_EQ(is_registered(manager), false);
  EXPECT_EQ(login_item_path(manager), entry);

  ASSERT_TRUE(register_login_item(manager));
  EXPECT_EQ(is_registered(manager), true);
  EXPECT_EQ(read(entry), autostart_entry(manager.command).value());
  EXPECT_THAT(exec_as_desktops_read_it(read(entry)),
              ::testing::ElementsAre(manager.command.program_path, "--minimized"));
  // Nothing but the entry is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);
  // The folder is made with 0777 as reduced by the file-creation mask.
  mode_t mask = umask(0);
  // umask returns the old mask only while setting a new one, so the old one is put back at once.
  // With a mask of 022 the expected mode is 0755.
  umask(mask);
  EXPECT_EQ(fs::status(entry.parent_path()).permissions(), static_cast<fs::perms>(0777 & ~mask));

  // Registering again replaces what is there, whatever it was.
  write(entry, "garbage");
  ASSERT_TRUE(register_login_item(manager));
  EXPECT_EQ(read(entry), autostart_entry(manager.command).value());

  ASSERT_TRUE(unregister_login_item(manager));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(is_registered(manager), false);
  EXPECT_TRUE(unregister_login_item(manager));  // nothing to do
}

// Registration is judged by the presence of the path alone, not by what the entry says.
TEST(LoginItemManager, AnythingAtThePathCountsAsRegistered) {
  TemporaryHome home;
  auto manager = manager_for(make_program(home.root() / "zelvar"));
  auto entry = home.config() / "autostart" / "Zelvar.desktop";
  write(entry, "[Desktop Entry]\nExec=/some/other/program\n");
  EXPECT_EQ(is_registered(manager), true);
  fs::remove(entry);
  fs::create_symlink(home.root() / "nowhere", entry);  // dangling
  EXPECT_EQ(is_registered(manager), true);
  ASSERT_TRUE(unregister_login_item(manager));
  // is_symlink looks at the link itself; fs::exists would be false even if the dangling link were
  // still there.
  EXPECT_FALSE(fs::is_symlink(entry));
}

// The entry's path is worked out on each call and not kept in the manager, so the same manager
// answers differently as the variables change.
TEST(LoginItemManager, ConfigFolderFollowsTheEnvironment) {
  TemporaryHome home;
  auto manager = manager_for(make_program(home.root() / "zelvar"));
  ::setenv("XDG_CONFIG_HOME", (home.root() / "xdg").c_str(), 1);
  EXPECT_EQ(login_item_path(manager), home.root() / "xdg" / "autostart" / "Zelvar.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored, as the base-directory rules say
  EXPECT_EQ(login_item_path(manager), home.home() / ".config" / "autostart" / "Zelvar.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(login_item_path(manager), home.home() / ".config" / "autostart" / "Zelvar.desktop");

  ::unsetenv("HOME");
  // With neither variable set there is no base folder, and the query, registering and removing
  // each report that error instead of answering false or doing nothing.
  auto question = is_registered(manager);
  ASSERT_FALSE(question);
  EXPECT_EQ(question.error().message, "Failed to find home directory");
  for (auto result : {register_login_item(manager), unregister_login_item(manager)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to find home directory");
  }
}

TEST(LoginItemManager, RegisterReportsWhatStoodInTheWay) {
  TemporaryHome home;
  auto entry = home.config() / "autostart" / "Zelvar.desktop";

  auto gone = manager_for(home.root() / "moved" / "zelvar");
  auto result = register_login_item(gone);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "app path doesn't exist: " + gone.command.program_path);

  // The file really exists under the working directory, so only its being relative can be the
  // objection.
  make_program(fs::current_path() / "zelvar-relative-test");
  auto relative = manager_for("zelvar-relative-test");
  result = register_login_item(relative);
  // Removed before the assertions, because a failed ASSERT leaves the test at once and the file
  // would stay in the working directory.
  fs::remove(fs::current_path() / "zelvar-relative-test");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "app path is not absolute: zelvar-relative-test");

  auto manager = manager_for(make_program(home.root() / "zelvar"));
  // A plain file at the folder's path makes creating the folder fail. It is removed again so the
  // last case can get past this obstacle.
  write(home.config() / "autostart", "a file where the folder goes");
  result = register_login_item(manager);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("cannot create the folder "));
  fs::remove(home.config() / "autostart");

  // The program exists under this name, so the refusal comes from writing its path into the entry.
  auto newline = manager_for(make_program(home.root() / "line\nbreak"));
  result = register_login_item(newline);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("app path contains a line break"));
  EXPECT_FALSE(fs::exists(entry));
}

// The page operations exist for pages that are granted them; the program grants none.
TEST(LoginItemFacility, PageOperationsWorkOnlyWhenGranted) {
  TemporaryHome home;
  auto context = make_context(embedded_sources());
  ASSERT_TRUE(context);
  for (auto operation : {"autostart.enable", "autostart.disable", "autostart.is_enabled"})
    context->capabilities.grants.push_back({.command = operation, .windows = {"main"}});
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  // The pointer is taken before ownership moves into the app, and is usable only while the app
  // lives.
  auto* raw = backend.get();
  auto app = build_or_abort(make_builder({.folder = home.root().string()}), std::move(context),
                            std::move(backend), {"zelvar"});
  ASSERT_NE(login_item_manager(*app), nullptr);
  ASSERT_TRUE(create_main_window(*app));
  // Sends an operation as the main window's page. The starting text remains if the callback has
  // not run when invoke returns, and an error is wrapped in an object, so neither can equal the
  // true, false or null expected below.
  auto call = [&](const std::string& command) {
    json answer = "(no answer)";
    raw->invoke("main", "zelvar://localhost/index.html", command, json::object(),
                [&](bool ok, const json& value) {
                  answer = ok ? value : json{{"error", value}};
                });
    return answer;
  };
  auto entry = home.config() / "autostart" / "Zelvar.desktop";
  EXPECT_EQ(call("autostart.is_enabled"), false);
  EXPECT_EQ(call("autostart.enable"), nullptr);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(call("autostart.is_enabled"), true);
  EXPECT_EQ(call("autostart.disable"), nullptr);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(call("autostart.is_enabled"), false);
}

// Started through the launcher, the program names the launcher at login, not the executable
// behind it; started on its own (or with an entry point that is not there), itself.
TEST(LoginItemFacility, TheLoginItemStartsTheProgramsEntryPoint) {
  TemporaryHome home;
  auto launcher = make_program(home.root() / "Zelvar" / "bin" / "zelvar");
  fs::create_directory_symlink(launcher.parent_path(), home.root() / "linked-bin");
  auto self = fs::canonical("/proc/self/exe").string();
  // The second row reaches the launcher through a linked folder and must yield its real path. The
  // empty and the missing entry point both fall back to the test binary itself.
  struct Row {
    std::string entry_point;
    std::string named;
  } rows[] = {
      {launcher.string(), launcher.string()},
      {(home.root() / "linked-bin" / "zelvar").string(), launcher.string()},
      {"", self},
      {(home.root() / "nothing").string(), self},
  };
  for (const auto& row : rows) {
    auto builder = make_builder({.folder = home.root().string()});
    builder.entry_point(row.entry_point);
    auto app = build_or_abort(std::move(builder), make_context(embedded_sources()),
                              std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
    EXPECT_EQ(app->executable_path(), row.named) << row.entry_point;
    auto manager = login_item_manager(*app);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->command.program_path, row.named) << row.entry_point;
  }
}

}  // namespace
}  // namespace zelvar
