/*
 * Exercises recovery from ended pages and failed loads, first by calling the decision functions
 * with tables of inputs, then by running the program on a headless backend. The Recovery fixture
 * builds the app with ZELVAR_URL naming the server, and its tests fire window or menu events from
 * inside the app's loop. A test can read the results once the loop has ended: the backend's log of
 * calls gives the navigations, and the exit code tells which path ended the run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"
#include "window/page_recovery.h"

namespace zelvar {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The limit is a sliding window over recent ends, not a total. With ends at 0, 5 and 59 seconds
// the third falls within a minute of the first and stops the reloads; at 0, 5 and 60 the first no
// longer counts, so the page is reloaded. Four ends spread 70 seconds apart never add up.
TEST(PageRecovery, ThirdEndWithinAMinuteStopsTheReloads) {
  struct Row {
    std::string name;
    std::vector<int> ends_at;  // seconds
    AfterCrash last;
  };
  std::vector<Row> rows = {
      {"first end", {0}, AfterCrash::Reload},
      {"second end", {0, 5}, AfterCrash::Reload},
      {"third end within a minute", {0, 5, 59}, AfterCrash::ShowCrashView},
      {"the first has aged out", {0, 5, 60}, AfterCrash::Reload},
      {"spread over the day", {0, 70, 140, 210}, AfterCrash::Reload},
      {"a burst after a quiet time", {0, 100, 101, 102}, AfterCrash::ShowCrashView},
      {"ends go on after the view", {0, 1, 2, 3}, AfterCrash::ShowCrashView},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    CrashHistory history;
    // The offsets are added to one starting point, so a row covering minutes runs without waiting.
    auto start = Clock::now();
    AfterCrash answer = AfterCrash::Reload;
    // The history carries over from one end to the next, and each answer overwrites the one
    // before, so a row judges only its last end.
    for (int at : row.ends_at)
      answer = note_page_end(history, start + seconds(at));
    EXPECT_EQ(answer, row.last);
  }
}

// Scheme, host and port must all match the server's. The kept address is the normalised one: the
// host in lower case and the default port 443 dropped, while path, query and fragment stay.
TEST(PageRecovery, ReturnAddressIsOnlyEverOnTheServersOrigin) {
  struct Row {
    std::string url;
    std::optional<std::string> kept;
  };
  std::vector<Row> rows = {
      {"https://app.test/calendar?week=2#today", "https://app.test/calendar?week=2#today"},
      {"https://APP.test:443/tasks", "https://app.test/tasks"},
      {"http://app.test/tasks", std::nullopt},
      {"https://app.test:8443/tasks", std::nullopt},
      {"https://other.test/", std::nullopt},
      {"https://app.test.evil.test/", std::nullopt},
      {"zelvar://localhost/index.html", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(address_on_server(row.url, "https://app.test"), row.kept);
  }
}

// The return address travels as one query value, so its own separators are escaped: a bare & or #
// would cut it short. Escaping works on UTF-8 bytes, which is why é becomes %C3%A9, and a plus
// sign becomes %2B. An empty return leaves the parameter out.
TEST(PageRecovery, StartPageAddressCarriesTheViewAndTheEscapedReturn) {
  EXPECT_EQ(start_page_address(StartPageView::Crash, ""), "index.html?view=crash");
  EXPECT_EQ(start_page_address(StartPageView::Offline, "https://a.test/x?y=1&z=a b#c"),
            "index.html?view=offline&return=https%3A%2F%2Fa.test%2Fx%3Fy%3D1%26z%3Da%20b%23c");
  EXPECT_EQ(start_page_address(StartPageView::Certificate, "https://a.test/é+"),
            "index.html?view=certificate&return=https%3A%2F%2Fa.test%2F%C3%A9%2B");
  EXPECT_TRUE(shows_start_page("zelvar://localhost/index.html?view=crash"));
  EXPECT_TRUE(shows_start_page("zelvar://localhost/index.html"));
  EXPECT_FALSE(shows_start_page("zelvar://localhost/other.html"));
  EXPECT_FALSE(shows_start_page("https://localhost/index.html"));
}

// The program on the headless backend, its server at https://app.test.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZELVAR_URL", "https://app.test", 1);
    // The app takes ownership through the unique_ptr below; this raw pointer stays usable only as
    // long as app_ lives.
    backend_ = new toolkit::HeadlessBackend();
    app_ = build_or_abort(make_builder({.folder = home_.root().string()}),
                          make_context(embedded_sources()),
                          std::unique_ptr<toolkit::HeadlessBackend>(backend_), {"zelvar"});
  }
  void TearDown() override { ::unsetenv("ZELVAR_URL"); }

  // Runs `steps` in the loop, then lets the posted work run, then ends the program.
  void run(std::function<void()> steps) {
    app_->post([this, steps] {
      steps();
      // Posting the exit from inside the first task queues it behind whatever the steps have
      // posted; exiting directly could end the loop before that work ran.
      app_->post([this] { app_->exit(0); });
    });
    EXPECT_EQ(app_->run_until_exit(on_run_event), 0);
  }

  std::shared_ptr<toolkit::HeadlessWindow> window() { return backend_->window(kMainWindowLabel); }

  // Gives the targets of the main window's navigations in call order, without the log's prefix, so
  // that tests can compare addresses alone.
  std::vector<std::string> navigations() {
    std::vector<std::string> found;
    for (auto& call : backend_->calls()) {
      if (call.starts_with("window main navigate "))
        found.push_back(call.substr(std::string("window main navigate ").size()));
    }
    return found;
  }

  // Tells whether the program cancelled the failed load. A failure that is not top level carries
  // no cancel object, so the answer is then false whatever the handler does.
  bool load_failed(std::string url, toolkit::LoadFailure failure, bool top_level) {
    toolkit::Cancel cancel;
    backend_->fire_window_event(kMainWindowLabel, {.kind = toolkit::WindowEventKind::LoadFailed,
                                                   .cancel = top_level ? &cancel : nullptr,
                                                   .url = std::move(url),
                                                   .load_failure = failure,
                                                   .top_level = top_level});
    return cancel.cancelled();
  }

  TemporaryHome home_;
  toolkit::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<toolkit::App> app_;
};

TEST_F(Recovery, EndedPageIsReloadedThenTheCrashViewShows) {
  run([this] {
    window()->state.url = "https://app.test/calendar";
    // The three ends come in one turn of the loop, well within a minute: two reloads of the
    // current address, then the crash view with that address as its return.
    for (int i = 0; i < 3; ++i)
      backend_->fire_window_event(kMainWindowLabel,
                                  {.kind = toolkit::WindowEventKind::WebProcessEnded});
  });
  EXPECT_THAT(navigations(), ::testing::ElementsAre(
                                 "https://app.test/calendar", "https://app.test/calendar",
                                 "index.html?view=crash&return=https%3A%2F%2Fapp.test%2Fcalendar"));
}

TEST_F(Recovery, NetworkFailureOnTheServerShowsTheOfflineViewWithTheReturnAddress) {
  // The second flag starts as true so that its check fails if the steps never run.
  bool cancelled = false, other_cancelled = true;
  run([&] {
    cancelled = load_failed("https://app.test/tasks", toolkit::LoadFailure::Network, true);
    other_cancelled = load_failed("https://other.test/", toolkit::LoadFailure::Network, true);
  });
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(other_cancelled);  // another site keeps WebKit's own error page
  EXPECT_THAT(navigations(), ::testing::ElementsAre(
                                 "index.html?view=offline&return=https%3A%2F%2Fapp.test%2Ftasks"));
}

TEST_F(Recovery, RefusedCertificateShowsTheCertificateView) {
  // Of the three failures only two navigate. The first yields no return address, the second leaves
  // the window alone, and the third returns to the address that failed.
  run([&] {
    // At start: the start page's probe meets the certificate.
    window()->state.url = "zelvar://localhost/index.html";
    (void)load_failed("https://app.test/login", toolkit::LoadFailure::Certificate, false);
    // Mid-session: a resource of the server's page is the page's business...
    window()->state.url = "https://app.test/dashboard";
    (void)load_failed("https://app.test/api", toolkit::LoadFailure::Certificate, false);
    // ...but its navigation is the window's.
    (void)load_failed("https://app.test/tasks", toolkit::LoadFailure::Certificate, true);
  });
  EXPECT_THAT(
      navigations(),
      ::testing::ElementsAre("index.html?view=certificate",
                             "index.html?view=certificate&return=https%3A%2F%2Fapp.test%2Ftasks"));
}

TEST_F(Recovery, TrayQuitWaitsForThePage) {
  struct Row {
    bool page_keeps_open;
    bool quits;
  };
  for (auto row : {Row{true, false}, Row{false, true}}) {
    SCOPED_TRACE(row.page_keeps_open ? "the user stays" : "the page agrees");
    // A fresh program per row; the last one must be gone first, or the new one would hand
    // over to it as a second launch.
    app_.reset();
    // Called by hand for a second build within one test; it also points backend_ at the new
    // backend, the old one having gone with its app.
    SetUp();
    bool quit_by_tray = false;
    app_->post([&] {
      window()->page_asks_first = true;
      backend_->fire_menu_event("quit");
      window()->answer_close_question(!row.page_keeps_open);
      // The tray's quit ends the run at once; otherwise the run ends here with another code.
      app_->post([&] { app_->exit(7); });
    });
    // Exit code 0 means the tray's quit went through, 7 that the run reached the fallback exit.
    quit_by_tray = app_->run_until_exit(on_run_event) == 0;
    EXPECT_EQ(quit_by_tray, row.quits);
    EXPECT_THAT(backend_->calls(), ::testing::Contains("window main close_page"));
  }
}

}  // namespace
}  // namespace zelvar
