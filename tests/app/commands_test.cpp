/*
 * Checks the commands a page can send to the program by sending them through the headless backend
 * and reading back what the backend recorded. The fixture builds the app and its main window under
 * a temporary home, then call() sends a command as a page would and returns the answer. The tests
 * go on to inspect the opener, notifier, tray, badge and window title that the backend keeps.
 * These records last for a whole test, so the loops over rows clear the lists they count. Setting
 * fail_with, fail_badge or failing_operation makes the desktop side refuse, which shows which
 * errors reach the page.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/unread.h"
#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "program/server_address.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

using nlohmann::json;

// The sender that call() uses by default. It must be a page with the local grants, because
// server_url is not granted to remote origins.
constexpr const char* kStartPage = "zelvar://localhost/index.html";

// What the page got back. `answered` stays false if the callback never ran, which tells a lost
// answer from a refusal, where only `ok` is false.
struct Answer {
  bool answered = false;
  bool ok = false;
  json value;
};

// The program on the headless backend, driven synchronously from the test thread: the loop is
// not running, so every call below happens on the thread that built the program.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<toolkit::HeadlessBackend>();
    // Taken before the move below, which leaves `backend` empty.
    backend_ = backend.get();
    app_ = build_or_abort(make_builder({.folder = home_.root().string()}),
                          make_context(embedded_sources()), std::move(backend),
                          {"zelvar", "--minimized"});
    // A fatal failure here makes GoogleTest skip the test body, so tests can use the main window
    // without checking for it.
    ASSERT_TRUE(create_main_window(*app_));
  }

  // The callback writes to a local variable by reference, so the command has to answer before
  // invoke() returns. A command that answered later would write to a dead object.
  Answer call(const std::string& command, json args, const std::string& page = kStartPage) {
    Answer answer;
    backend_->invoke("main", page, command, std::move(args), [&answer](bool ok, const json& value) {
      answer = {true, ok, value};
    });
    return answer;
  }

  // Kept out of SetUp so that a test can also run without a tray. The icon is stored in TrayState
  // as well, since set_unread has to find it to change the tooltip.
  void add_tray() {
    auto tray = app_->create_tray_icon({.id = "zelvar", .tooltip = "Zelvar"});
    ASSERT_TRUE(tray);
    app_->state<TrayState>()->icon.set(*tray);
  }

  // Its own HOME and instance-socket folder, so that no real instance or file is touched.
  TemporaryHome home_;
  // Borrowed: ownership was handed over in SetUp, so this must not be deleted here.
  toolkit::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<toolkit::App> app_;
};

TEST_F(PageCommands, OpenExternalAcceptsFiveSchemesAndHandsTheTextOnAsWritten) {
  struct Row {
    std::string url;
    bool opened;
  };
  // The mixed-case row must reach the opener without being normalised. The rows with a tab, a line
  // break or outer spaces matter because a WHATWG URL parser strips those characters and would
  // accept the address.
  std::vector<Row> rows = {
      {"https://example.org/a?b#c", true},
      {"HTTPS://Example.org/x", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+33123456789", true},
      {"whatsapp://send?phone=33123456789", true},
      {"/dashboard", false},
      {"example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"smb://server/share", false},
      {"search-ms:query=x", false},
      {"data:text/html,hi", false},
      {"http://exa\tmple.org/", false},
      {"http://example.org/\n", false},
      {"https://example.org/a\rb", false},
      {" https://example.org/", false},
      {"https://example.org/ ", false},
      {"", false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.url);
    // The list grows with each opened address, so without this a refused row would still see the
    // previous row's address.
    backend_->headless_opener().opened.clear();
    auto answer = call("open_external", {{"url", row.url}});
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.ok, row.opened);
    if (row.opened) {
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(backend_->headless_opener().opened, std::vector<std::string>{row.url});
    } else {
      EXPECT_EQ(answer.value, "adresse refusée");
      EXPECT_TRUE(backend_->headless_opener().opened.empty());
    }
  }
}

// The opener's own text becomes the answer, not the fixed "adresse refusée" given for an address
// that fails the check.
TEST_F(PageCommands, OpenExternalPassesTheOpenersErrorOn) {
  backend_->headless_opener().fail_with = "no application for this address";
  auto answer = call("open_external", {{"url", "https://example.org/"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "no application for this address");
}

TEST_F(PageCommands, ServerUrlIsTheAddressOfTheMomentUnchanged) {
  ::setenv("ZELVAR_URL", "http://localhost:3100/", 1);
  // The variable is read when the command runs, not when the app is built in SetUp. The trailing
  // slash is dropped from the answer.
  auto answer = call("server_url", json::object());
  ::unsetenv("ZELVAR_URL");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "http://localhost:3100");
  // With the variable unset again, the same app falls back to the production address, so the
  // earlier value was not kept.
  EXPECT_EQ(call("server_url", json::object()).value, std::string(production_server_address()));
}

TEST_F(PageCommands, SetUnreadChangesTooltipTitleAndBadge) {
  add_tray();
  struct Row {
    json count;
    std::string tooltip;
    std::string title;
    std::optional<std::int64_t> badge;
  };
  // Zero comes after 5 so that it has to clear a badge and a title already set. 1 takes the
  // singular, and 4294967295 is the largest count accepted, which a signed 32-bit integer could
  // not hold.
  std::vector<Row> rows = {
      {5, "Zelvar \u2014 5 notifications", "Zelvar (5)", 5},
      {0, "Zelvar", "Zelvar", std::nullopt},
      {1, "Zelvar \u2014 1 notification", "Zelvar (1)", 1},
      {2, "Zelvar \u2014 2 notifications", "Zelvar (2)", 2},
      {4294967295u, "Zelvar \u2014 4294967295 notifications", "Zelvar (4294967295)", 4294967295},
  };
  auto window = backend_->window(kMainWindowLabel);
  // A first run shows the window whatever the arguments say; hidden in the tray here.
  ASSERT_TRUE(window->hide());
  for (auto& row : rows) {
    SCOPED_TRACE(row.count.dump());
    auto answer = call("set_unread", {{"count", row.count}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(backend_->tray()->config().tooltip, row.tooltip);
    EXPECT_EQ(window->state.title, row.title);
    EXPECT_EQ(backend_->badge, row.badge);
  }
  EXPECT_FALSE(window->state.visible);  // a hidden window's title and badge change all the same
}

TEST_F(PageCommands, SetUnreadRefusesBadCountsAndChangesNothing) {
  add_tray();
  // Sets a known state of 3, against which the end of the test shows that the refused counts left
  // the title and tooltip alone.
  ASSERT_TRUE(call("set_unread", {{"count", 3}}).ok);
  // 4294967296 is one past the upper limit, and "3" shows that a numeric string is not converted.
  for (json bad : {json(-1), json(1.5), json(4294967296ull), json("3"), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    auto answer = call("set_unread", {{"count", bad}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "invalid argument `count`: expected an integer from 0 to 4294967295");
  }
  EXPECT_FALSE(call("set_unread", json::object()).ok);
  EXPECT_EQ(backend_->window(kMainWindowLabel)->state.title, "Zelvar (3)");
  EXPECT_EQ(backend_->tray()->config().tooltip, "Zelvar \u2014 3 notifications");
}

// add_tray() is deliberately not called: a missing icon must neither fail the command nor stop the
// other two changes.
TEST_F(PageCommands, SetUnreadBeforeTheTrayExistsChangesTitleAndBadgeOnly) {
  auto answer = call("set_unread", {{"count", 2}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(backend_->window(kMainWindowLabel)->state.title, "Zelvar (2)");
  EXPECT_EQ(backend_->badge, 2);
}

// Unlike open_external and notify, this command does not report desktop errors to the page: it
// answers ok even though the title stays "Zelvar".
TEST_F(PageCommands, SetUnreadSucceedsWhenTheDesktopRefusesEveryDisplay) {
  auto window = backend_->window(kMainWindowLabel);
  window->failing_operation = "set_";  // the title refused
  backend_->fail_badge = "no launcher on this desktop";
  auto answer = call("set_unread", {{"count", 4}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(window->state.title, "Zelvar");
}

TEST_F(PageCommands, NotifyCutsTitleAndBodyByCodePoints) {
  // The limits are 120 code points for the title and 240 for the body. The emoji title keeps 119 +
  // 1 and loses only the "b", where counting bytes or UTF-16 units would split the emoji. The
  // combining title keeps 118 + 2 and loses the "z", which counting visible characters would have
  // kept.
  std::string title_121(121, 't');
  std::string emoji_title = std::string(119, 'a') + "\xF0\x9F\x98\x80" + "b";  // 121 code points
  std::string combining = std::string(118, 'a') + "e\xCC\x81" + "z";  // e + accent = 2 code points
  std::string body_241(241, 'b');
  struct Row {
    json args;
    std::string title, body;
  };
  // The last two rows show that `path` may be null or a string, and that neither changes the text
  // shown.
  std::vector<Row> rows = {
      {{{"title", title_121}, {"body", body_241}}, std::string(120, 't'), std::string(240, 'b')},
      {{{"title", emoji_title}, {"body", "x"}}, std::string(119, 'a') + "\xF0\x9F\x98\x80", "x"},
      {{{"title", combining}, {"body", ""}}, std::string(118, 'a') + "e\xCC\x81", ""},
      {{{"title", ""}, {"body", ""}}, "", ""},
      {{{"title", "t"}, {"body", "b"}, {"path", nullptr}}, "t", "b"},
      {{{"title", "t"}, {"body", "b"}, {"path", "/calendar"}}, "t", "b"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.args.dump());
    backend_->headless_notifier().shown.clear();
    auto answer = call("notify", row.args);
    EXPECT_TRUE(answer.ok);
    ASSERT_EQ(backend_->headless_notifier().shown.size(), 1u);
    EXPECT_EQ(backend_->headless_notifier().shown[0].title, row.title);
    EXPECT_EQ(backend_->headless_notifier().shown[0].body, row.body);
  }
}

TEST_F(PageCommands, NotifyRefusesBadArgumentsAndPassesServiceErrorsOn) {
  // A path of the wrong type, a missing body and a title that is not a string. Each must be
  // refused before anything reaches the notifier.
  for (json args : {json{{"title", "t"}, {"body", "b"}, {"path", 3}}, json{{"title", "t"}},
                    json{{"title", 1}, {"body", "b"}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(call("notify", args).ok);
  }
  EXPECT_TRUE(backend_->headless_notifier().shown.empty());

  backend_->headless_notifier().fail_with = "the notification service is not running";
  auto answer = call("notify", {{"title", "t"}, {"body", "b"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "the notification service is not running");
}

// Identical notifications are not merged or replaced.
TEST_F(PageCommands, NotifyTwiceShowsTwoNotifications) {
  call("notify", {{"title", "t"}, {"body", "b"}});
  call("notify", {{"title", "t"}, {"body", "b"}});
  EXPECT_EQ(backend_->headless_notifier().shown.size(), 2u);
}

// The 120 code point limit belongs to the page's notify command; a call from the program itself
// passes all 300 characters.
TEST_F(PageCommands, NotifyUserShowsTheTextsWhole) {
  std::string long_title(300, 'x');
  notify_user(*app_, long_title, "corps");
  ASSERT_EQ(backend_->headless_notifier().shown.size(), 1u);
  EXPECT_EQ(backend_->headless_notifier().shown[0].title, long_title);
  backend_->headless_notifier().fail_with = "refused";
  notify_user(*app_, "t", "b");  // a failure is ignored
}

// An unknown name and a facility's command get the same refusal, so the answer does not tell a
// page which of them exist.
TEST_F(PageCommands, UnknownAndFacilityCommandsAreRefused) {
  EXPECT_EQ(call("open_externals", json::object()).value,
            "Command open_externals not allowed by ACL");
  for (auto command : {"opener.open_url", "notification.notify", "windowState.restore_state",
                       "autostart.enable", "updater.check"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, json::object()).value,
              std::string("Command ") + command + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace zelvar
