/*
 * Drives the tray icon and its menu on a headless toolkit backend and checks what happens to the
 * main window, the login-start file and the exit code. In the fixture, start() builds the program
 * and run() posts a body to its loop, where the set-up step has already made the window and tray;
 * the expectations then read the calls and state the backend recorded. start() has to come first,
 * because run() works on the program it built. The last test needs no program: it scripts the
 * login item's operations and checks the toggle's decisions alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "shell/login_item.h"
#include "shell/window_state_file.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"
#include "window/menu_actions.h"
#include "window/tray.h"

namespace zelvar {
namespace {

using ::testing::ElementsAre;
using toolkit::TrayIconEvent;

// The program on the headless backend with its own HOME, started hidden so that every action
// that brings the window forward shows.
class Tray : public ::testing::Test {
 protected:
  // The last argument overwrites a value inherited from the shell, so the developer's own setting
  // cannot change a result. A test that wants another server sets the variable again before
  // start().
  void SetUp() override { ::setenv("ZELVAR_URL", "http://localhost:3100", 1); }
  void TearDown() override { ::unsetenv("ZELVAR_URL"); }

  // Only builds the program; the set-up step that makes the window and tray runs later, inside
  // run(). A test may call this repeatedly: each call rewrites the state file and replaces both
  // the program and the backend pointer.
  void start(std::vector<std::string> args = {"zelvar", "--minimized"}) {
    // Hidden at the last exit, so that the window stays hidden at start with --minimized.
    auto state = home_.config() / "app.zelvar.desktop" / ".window-state.json";
    std::filesystem::create_directories(state.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program is built.
    std::ofstream(state) << format_window_states(
        {{kMainWindowLabel, {.width = 1360, .height = 860, .x = 280, .y = 110, .visible = false}}});
    auto backend = std::make_unique<toolkit::HeadlessBackend>();
    // Taken before the backend is moved into the program, because the unique_ptr is empty
    // afterwards.
    backend_ = backend.get();
    app_ = build_or_abort(make_builder({.folder = home_.root().string()}),
                          make_context(embedded_sources()), std::move(backend), std::move(args));
  }

  // Runs `body` on the loop after the set-up step, then ends the program.
  int run(const std::function<void()>& body) {
    // The exit sits in the same task as the body, so the loop ends even for an empty body.
    // Capturing by reference works because run() does not return before the loop has ended.
    app_->post([&] {
      body();
      app_->exit(0);
    });
    return app_->run_until_exit(on_run_event);
  }

  // The login item is this file: the tests take its existence as the registration, whatever it
  // contains.
  std::filesystem::path entry() const { return home_.config() / "autostart" / "Zelvar.desktop"; }
  std::shared_ptr<toolkit::HeadlessWindow> window() const {
    return backend_->window(kMainWindowLabel);
  }
  // Returns the first entry with this id, or null when there is none. It needs the tray, so it can
  // be called only once the set-up step has run. Both separators have an empty id, so an empty id
  // would find the first of them.
  std::shared_ptr<toolkit::MenuItem> entry_with_id(const std::string& id) const {
    for (auto& item : backend_->tray()->config().menu->items()) {
      if (item->id() == id)
        return item;
    }
    return nullptr;
  }

  // Declared before app_ and therefore destroyed after it, so the home folder is still there while
  // the program is torn down.
  TemporaryHome home_;
  // Does not own the backend; it is valid only as long as the program made by the same start().
  toolkit::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<toolkit::App> app_;
};

// Creation order and display order differ: the separators are created last but shown second and
// sixth, so the two orders are checked against separate lists.
TEST_F(Tray, MenuEntriesAreCreatedInTheirOrderAndShownInDisplayOrder) {
  start();
  run([] {});
  std::vector<std::string> creations;
  for (auto& call : backend_->calls()) {
    // The prefix "create_menu" also matches "create_menu_item", so items and the menu itself are
    // kept in one sequence while window calls are left out.
    if (call.starts_with("create_menu") || call.starts_with("create_tray_icon"))
      creations.push_back(call);
  }
  // The two entries ending in a space are the separators, whose empty id follows the space.
  EXPECT_THAT(creations,
              ElementsAre("create_menu_item open", "create_menu_item dashboard",
                          "create_menu_item calendar", "create_menu_item tasks",
                          "create_menu_item autostart", "create_menu_item update",
                          "create_menu_item quit", "create_menu_item ", "create_menu_item ",
                          "create_menu", "create_tray_icon zelvar"));

  using Kind = toolkit::MenuItemKind;
  struct Row {
    std::string id;
    std::string text;
    Kind kind;
  };
  std::vector<Row> expected = {
      {"open", "Ouvrir Zelvar", Kind::Normal},
      {"", "", Kind::Separator},
      {"dashboard", "Tableau de bord", Kind::Normal},
      {"calendar", "Calendrier", Kind::Normal},
      {"tasks", "Tâches", Kind::Normal},
      {"", "", Kind::Separator},
      {"autostart", "Ouvrir à l'ouverture de session", Kind::Check},
      {"update", "Rechercher les mises à jour", Kind::Normal},
      {"quit", "Quitter Zelvar", Kind::Normal},
  };
  auto items = backend_->tray()->config().menu->items();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // The cast gives access to the headless item's text and kind; the assertion stops the test
    // before a null pointer is used below.
    auto* item = dynamic_cast<toolkit::HeadlessMenuItem*>(items[i].get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id(), expected[i].id);
    EXPECT_EQ(item->text(), expected[i].text);
    EXPECT_EQ(item->kind(), expected[i].kind);
    EXPECT_TRUE(item->enabled());
    // This holds for the login-start entry too, because a fresh home has no autostart file.
    EXPECT_FALSE(item->checked());
  }
  // Counting from zero with both separators, index 7 is the update entry. The stored item must be
  // the same object as the one in the menu, or later changes to it would not show there.
  EXPECT_EQ(app_->state<UpdateItem>()->item.get(), items[7]);
}

TEST_F(Tray, IconCarriesTheDefaultIconTooltipAndMenuAndIsStored) {
  start();
  run([] {});
  auto tray = backend_->tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(app_->state<TrayState>()->icon.get(), tray);
  auto& config = tray->config();
  EXPECT_EQ(config.id, "zelvar");
  EXPECT_EQ(config.tooltip, "Zelvar");
  EXPECT_FALSE(config.menu_on_left_click);
  // Compares addresses, not pixels: the icon has to use the context's own buffer, and an equal
  // copy would fail.
  EXPECT_EQ(config.icon.rgba.data(), app_->context().default_icon.rgba.data());
  EXPECT_EQ(config.icon.width, 32);
  EXPECT_EQ(config.larger_icons.size(), app_->context().larger_icons.size());
  ASSERT_NE(config.menu, nullptr);
  // Seven entries and two separators.
  EXPECT_EQ(config.menu->items().size(), 9u);
}

TEST_F(Tray, LoginStartEntryIsTickedWhenTheLoginItemIsRegistered) {
  // The file must be there before the program runs, because the tick is expected right after
  // set-up, with no menu event fired.
  std::filesystem::create_directories(entry().parent_path());
  std::ofstream(entry()) << "anything: the content is not looked at";
  start();
  run([] {});
  EXPECT_TRUE(entry_with_id("autostart")->checked());
}

// The failure is armed between start() and run(): the backend exists only after the first, and the
// tray is made during the second. All of it happens inside the death test's child process, so the
// fixture here stays untouched.
TEST_F(Tray, TrayFailureEndsTheSetUpWithItsError) {
  EXPECT_DEATH(
      {
        start();
        backend_->fail_tray = "no tray here";
        run([] {});
      },
      "Failed to setup app: no tray here");
}

// Builds the program by hand because start() always uses the unchanged embedded sources. The
// anchors in the pattern demand that the message and its newline are all that reaches stderr.
TEST_F(Tray, MissingIconStopsTheProgram) {
  auto sources = embedded_sources();
  sources.icon_rgba = {};
  EXPECT_DEATH(
      {
        app_ =
            build_or_abort(make_builder({.folder = home_.root().string()}), make_context(sources),
                           std::make_unique<toolkit::HeadlessBackend>(), {"zelvar"});
        run([] {});
      },
      "^icône du logiciel\n$");
}

TEST_F(Tray, MenuEntriesBringTheWindowForwardOrLoadTheirPage) {
  struct Row {
    std::string id;
    std::string server;
    std::string url;  // where the window ends up; the start page when nothing is loaded
    bool shown;
  };
  const std::string start_page = "index.html";
  std::vector<Row> rows = {
      {"open", "http://localhost:3100", start_page, true},
      {"dashboard", "http://localhost:3100", "http://localhost:3100/dashboard", true},
      {"calendar", "http://localhost:3100/", "http://localhost:3100/calendar", true},
      {"tasks", "https://example.org/base", "https://example.org/base/tasks", true},
      {"tasks", "http://[not an address", start_page, true},
      {"Open", "http://localhost:3100", start_page, false},
      {"open ", "http://localhost:3100", start_page, false},
      {"", "http://localhost:3100", start_page, false},
      {"Dashboard", "http://localhost:3100", start_page, false},
      {"separator", "http://localhost:3100", start_page, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.id + " on " + row.server);
    ::setenv("ZELVAR_URL", row.server.c_str(), 1);
    start();
    run([&] {
      // Minimized by hand so that bringing the window forward has three effects to prove: visible,
      // focused and no longer minimized. For an unknown id the flag must stay set.
      window()->state.minimized = true;
      backend_->fire_menu_event(row.id);
    });
    EXPECT_EQ(window()->state.url, row.url);
    EXPECT_EQ(window()->state.visible, row.shown);
    EXPECT_EQ(window()->state.focused, row.shown);
    EXPECT_EQ(window()->state.minimized, !row.shown);
  }
}

TEST_F(Tray, WindowEntriesDoNothingWithoutAMainWindow) {
  start();  // built, but the set-up step has not made the window
  // Gives the handlers a window they could wrongly pick if they took any window instead of looking
  // for the main one.
  ASSERT_TRUE(app_->create_window({.label = "other", .visible = false}));
  auto calls_before = backend_->calls().size();
  // The handler takes the login-start item as an argument, and no menu has been built yet to take
  // it from.
  toolkit::HeadlessMenuItem autostart(*backend_, {.id = "autostart"});
  for (auto id : {"open", "dashboard", "calendar", "tasks"})
    on_menu_event(*app_, id, autostart);
  on_tray_icon_event(*app_, TrayIconEvent{});
  // No window was asked anything: another window is not the main one.
  EXPECT_EQ(backend_->calls().size(), calls_before);
}

// Posts the event itself instead of using run(), whose own exit with code 0 would hide a quit
// entry that does nothing.
TEST_F(Tray, QuitEndsTheProgramWithCodeZero) {
  start();
  app_->post([&] { backend_->fire_menu_event("quit"); });
  EXPECT_EQ(app_->run_until_exit(on_run_event), 0);
}

TEST_F(Tray, OnlyACompletedLeftClickShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  using toolkit::ButtonState;
  using toolkit::MouseButton;
  struct Row {
    std::string name;
    std::vector<TrayIconEvent> events;
    bool shown;
  };
  auto click = [](MouseButton button, ButtonState state) {
    return TrayIconEvent{
        .kind = Kind::Click, .tray_id = "zelvar", .button = button, .button_state = state};
  };
  // The double-click event shows nothing by itself, since the releases that come with it already
  // do.
  std::vector<Row> rows = {
      {"left release", {click(MouseButton::Left, ButtonState::Up)}, true},
      {"left press only", {click(MouseButton::Left, ButtonState::Down)}, false},
      {"right click",
       {click(MouseButton::Right, ButtonState::Down), click(MouseButton::Right, ButtonState::Up)},
       false},
      {"middle click", {click(MouseButton::Middle, ButtonState::Up)}, false},
      {"double click event alone", {{.kind = Kind::DoubleClick, .tray_id = "zelvar"}}, false},
      {"pointer passing over",
       {{.kind = Kind::Enter}, {.kind = Kind::Move}, {.kind = Kind::Leave}},
       false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Writes the hidden state again, so a window shown by one row cannot make the next one pass.
    start();
    run([&] {
      for (auto& event : row.events)
        backend_->fire_tray_event(event);
    });
    EXPECT_EQ(window()->state.visible, row.shown);
  }
}

// Plays two presses, two releases and the double-click event. Only the releases count, which gives
// two shows; a third would mean that the double-click event acted as well.
TEST_F(Tray, DoubleClickShowsTheWindowOnEachRelease) {
  start();
  int shows = 0;
  run([&] {
    auto press = TrayIconEvent{.button_state = toolkit::ButtonState::Down};
    auto release = TrayIconEvent{.button_state = toolkit::ButtonState::Up};
    for (auto& event : {press, release, press, release,
                        TrayIconEvent{.kind = TrayIconEvent::Kind::DoubleClick}}) {
      backend_->fire_tray_event(event);
    }
  });
  for (auto& call : backend_->calls())
    shows += call == "window main show";
  EXPECT_EQ(shows, 2);
}

TEST_F(Tray, LoginStartToggleFollowsTheFileOnDisk) {
  start();
  run([&] {
    auto autostart = entry_with_id("autostart");
    backend_->fire_menu_event("autostart");
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_TRUE(autostart->checked());

    backend_->fire_menu_event("autostart");
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(autostart->checked());

    // The user deletes the file behind the program's back: the toggle registers again.
    backend_->fire_menu_event("autostart");
    // The third toggle registered, so the tick is on while the file is now gone. A toggle that
    // trusted the tick would unregister here; asking the disk makes it register again.
    std::filesystem::remove(entry());
    backend_->fire_menu_event("autostart");
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_TRUE(autostart->checked());
  });
}

TEST_F(Tray, LoginStartTickShowsTheRealStateWhenRegisteringFails) {
  // A file where the autostart folder should be: the folder cannot be made.
  std::filesystem::create_directories(home_.config());
  std::ofstream(home_.config() / "autostart") << "in the way";
  start();
  run([&] {
    auto autostart = entry_with_id("autostart");
    // A desktop menu flips the tick itself when the entry is chosen.
    ASSERT_TRUE(autostart->set_checked(true));
    // Registering fails, so the second look at the disk still finds nothing and the tick set above
    // has to be taken back.
    backend_->fire_menu_event("autostart");
    EXPECT_FALSE(autostart->checked());
  });
}

// The toggle's decisions for each outcome of the three operations, scripted.
TEST(LoginStartToggle, AsksActsAndAsksAgain) {
  struct Row {
    std::string name;
    std::vector<toolkit::Result<bool>> answers;  // first and second question
    toolkit::Result<void> outcome;               // of the one operation done
    std::string operation;
    bool tick;
  };
  auto error = [](const char* text) { return toolkit::fail(text); };
  // The first answer picks the operation and the second sets the tick; a question that fails
  // counts as not registered. In "unregistering fails", true leads to "unregister", which reports
  // busy, and the second true keeps the tick on.
  std::vector<Row> rows = {
      {"registers", {false, true}, {}, "register", true},
      {"unregisters", {true, false}, {}, "unregister", false},
      {"first question fails, registering works", {error("q"), true}, {}, "register", true},
      {"registering fails", {false, false}, error("disk full"), "register", false},
      {"unregistering fails", {true, true}, error("busy"), "unregister", true},
      {"second question fails", {false, error("q")}, {}, "register", false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> done;
    size_t asked = 0;
    // at() throws if a third question is asked, so extra questions do not pass unnoticed.
    LoginItemControl control{
        .is_registered = [&] { return row.answers.at(asked++); },
        .register_item =
            [&] {
              done.push_back("register");
              return row.outcome;
            },
        .unregister_item =
            [&] {
              done.push_back("unregister");
              return row.outcome;
            },
    };
    toolkit::HeadlessBackend backend;
    // Starts with the opposite of the expected tick, so a toggle that never sets it fails in each
    // row.
    toolkit::HeadlessMenuItem item(
        backend, {.id = "autostart", .kind = toolkit::MenuItemKind::Check, .checked = !row.tick});
    toggle_login_start(control, item);
    EXPECT_EQ(asked, 2u);
    EXPECT_THAT(done, ElementsAre(row.operation));
    EXPECT_EQ(item.checked(), row.tick);
  }
}

}  // namespace
}  // namespace zelvar
