/*
 * Drives an application through its life on a headless backend: building, the loop, exit, windows,
 * worker threads, shared records and page calls. Tests fill a Builder, hand it to build(), then
 * run the loop with run_until_exit or fire events at the raw backend pointer. Callbacks record
 * what they see in locals of the test, which therefore have to outlive the run. Where the process
 * itself is expected to end, the body runs in a death test, whose child reports by stderr and exit
 * status because its changes to variables never reach the parent. The page-call tests use the
 * backend directly and need no running loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "headless_backend.h"
#include "toolkit/app.h"

namespace toolkit {
namespace {

using ::testing::ElementsAre;

// Builds on the headless backend; the backend stays reachable through the returned pointer.
struct Built {
  std::unique_ptr<App> app;
  // Borrowed: the owning pointer went into the build, so this is valid only while `app` lives.
  // After a failed build `app` is null and this must not be followed.
  HeadlessBackend* backend = nullptr;
};

// Without `capabilities` the context carries no grants of its own, which is enough for the tests
// that make no page calls.
Built build(Builder& builder, Capabilities capabilities = {}) {
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before the move below, which leaves the unique_ptr empty.
  auto* raw = backend.get();
  Context context;
  context.capabilities = std::move(capabilities);
  auto app = builder.build(std::move(context), std::move(backend), {"prog"});
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
  // return. A failure is noted and a null `app` handed back.
  EXPECT_TRUE(app.has_value());
  return {app ? std::move(*app) : nullptr, raw};
}

// Builds a facility that writes its steps to `trace`. The vector is held by reference and must
// outlive the app; the name is copied into each callback because the argument may be a temporary
// that is gone after this call.
Facility tracing_facility(const std::string& name, std::vector<std::string>& trace) {
  return Facility{
      .name = name,
      .init =
          [&trace, name](App&) {
            trace.push_back(name + " init");
            return Result<void>{};
          },
      .on_run_event =
          [&trace, name](App&, const RunEvent& event) {
            // Just Ready and Exit are noted. An exit request reaching a facility leaves no mark,
            // so its absence from an expected trace says nothing about delivery.
            if (event.kind == RunEventKind::Ready)
              trace.push_back(name + " ready");
            if (event.kind == RunEventKind::Exit)
              trace.push_back(name + " exit");
          },
  };
}

// The position of "built" shows that the inits run inside the build, while setup waits for the
// loop. Setup asks for exit before Ready has been sent, yet both facilities and the handler still
// get Ready first, and the code 7 comes back from run_until_exit. For each event, facilities come
// in the order they were added and the handler comes last.
TEST(AppLifecycle, RunsFacilitiesSetupAndHandlersInOrder) {
  std::vector<std::string> trace;
  Builder builder;
  builder.facility(tracing_facility("first", trace))
      .facility(tracing_facility("second", trace))
      .setup([&trace](App& app) {
        trace.push_back("setup");
        app.exit(7);
        return Result<void>{};
      });
  auto built = build(builder);
  trace.push_back("built");
  int code = built.app->run_until_exit([&trace](App&, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready)
      trace.push_back("handler ready");
    if (event.kind == RunEventKind::ExitRequested)
      trace.push_back("handler exit requested");
    if (event.kind == RunEventKind::Exit)
      trace.push_back("handler exit");
  });
  EXPECT_EQ(code, 7);
  EXPECT_THAT(trace, ElementsAre("first init", "second init", "built", "setup", "first ready",
                                 "second ready", "handler ready", "handler exit requested",
                                 "first exit", "second exit", "handler exit"));
  // The backend is started only after every facility was initialised.
  EXPECT_EQ(built.backend->calls().front(), "start");
}

TEST(AppLifecycle, FacilityThatEndsTheProcessStopsEverythingAfterIt) {
  // The pattern is anchored at both ends, so a stray "after;" or "backend started;" on stderr
  // fails the test even when the exit status is 0.
  EXPECT_EXIT(
      {
        std::vector<std::string> trace;
        Builder builder;
        builder
            .facility({.name = "first",
                       .init =
                           [](App&) {
                             std::fputs("first;", stderr);
                             return Result<void>{};
                           }})
            .facility({.name = "hand-over",
                       .init = [](App&) -> Result<void> {
                         std::fputs("hand-over;", stderr);
                         std::fflush(stderr);
                         // Ends the child in the middle of the build without unwinding, so control
                         // never returns to the builder.
                         std::exit(0);
                       }})
            .facility({.name = "after", .init = [](App&) {
                         std::fputs("after;", stderr);
                         return Result<void>{};
                       }});
        auto built = build(builder);
        std::fputs("backend started;", stderr);
      },
      ::testing::ExitedWithCode(0), "^first;hand-over;$");
}

TEST(AppLifecycle, FacilityInitErrorFailsTheBuildBeforeTheBackendStarts) {
  // The failed build destroys its backend, so the start is noted outside of it.
  struct NotingBackend : HeadlessBackend {
    // Holds a reference to the test's flag, which has to outlive the backend.
    explicit NotingBackend(bool& started) : started_(started) {}
    Result<void> start(EventSink& sink, const Context& context) override {
      started_ = true;
      // Passes on to the base, so the backend differs from the plain headless one only in the note
      // it leaves.
      return HeadlessBackend::start(sink, context);
    }
    bool& started_;
  };
  bool started = false, later_init = false;
  Builder builder;
  builder.facility({.name = "broken", .init = [](App&) -> Result<void> { return fail("nope"); }})
      .facility({.name = "later", .init = [&later_init](App&) {
                   later_init = true;
                   return Result<void>{};
                 }});
  // Calls the builder directly because the build() helper expects success and would record a
  // failure here.
  auto app = builder.build(Context{}, std::make_unique<NotingBackend>(started), {"prog"});
  ASSERT_FALSE(app.has_value());
  // The facility's message arrives unchanged, unlike a setup failure, which gets a prefix in the
  // next test.
  EXPECT_EQ(app.error().message, "nope");
  EXPECT_FALSE(later_init);
  EXPECT_FALSE(started);
}

// Setup runs in the loop, so build() succeeds and the failure shows up only inside run_until_exit,
// which has no caller to give an error to and ends the process instead.
TEST(AppLifecycle, SetupFailureWritesTheTextAndAborts) {
  EXPECT_DEATH(
      {
        Builder builder;
        builder.setup([](App&) -> Result<void> { return fail("no tray"); });
        auto built = build(builder);
        built.app->run_until_exit({});
      },
      "Failed to setup app: no tray");
}

// Setup asks twice and the handler cancels both times. The first request, with code 3, is dropped
// and the loop goes on; the second comes from restart(), where cancelling has no effect. Hence two
// requests seen and the restart code returned, not 3.
TEST(AppLifecycle, ExitRequestCanBeCancelledExceptForRestart) {
  Builder builder;
  int requests = 0;
  builder.setup([](App& app) {
    app.exit(3);  // cancelled below
    app.restart();
    return Result<void>{};
  });
  auto built = build(builder);
  int code = built.app->run_until_exit([&requests](App&, const RunEvent& event) {
    if (event.kind == RunEventKind::ExitRequested) {
      ++requests;
      event.cancel->cancel();
    }
  });
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(code, kRestartExitCode);
}

TEST(AppLifecycle, SystemExitRequestEndsWithCodeZero) {
  Builder builder;
  std::vector<RunEventKind> seen;
  builder.setup([](App& app) {
    // The cast holds because build() always installs a HeadlessBackend.
    auto* backend = static_cast<HeadlessBackend*>(&app.backend());
    // Posted rather than called at once, so the request comes from the running loop after setup
    // has returned. The trace below accordingly has Ready before ExitRequested.
    app.post([backend] { backend->fire_exit_requested(); });
    return Result<void>{};
  });
  auto built = build(builder);
  int code = built.app->run_until_exit(
      [&seen](App&, const RunEvent& event) { seen.push_back(event.kind); });
  EXPECT_EQ(code, 0);
  EXPECT_THAT(seen,
              ElementsAre(RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit));
}

// A lost display leaves nothing to ask: the exit sequence runs even when a handler holds the
// exit back, and the process ends there with the ordinary exit status.
TEST(AppLifecycleDeathTest, LostDisplayRunsTheExitSequenceThenEndsTheProcess) {
  // The two endings differ in exit status: a run_until_exit that returned would lead to 7, while
  // the test wants 0 together with the line written on Exit.
  auto lose_the_display = [] {
    Builder builder;
    builder.setup([](App& app) {
      auto* backend = static_cast<HeadlessBackend*>(&app.backend());
      app.post([backend] { backend->fire_display_lost(); });
      return Result<void>{};
    });
    auto built = build(builder);
    built.app->run_until_exit([](App&, const RunEvent& event) {
      if (event.kind == RunEventKind::ExitRequested)
        event.cancel->cancel();
      if (event.kind == RunEventKind::Exit)
        std::fputs("exit sequence ran\n", stderr);
    });
    std::exit(7);  // not reached when the process ends in the exit sequence
  };
  EXPECT_EXIT(lose_the_display(), ::testing::ExitedWithCode(0), "exit sequence ran");
}

// Both listeners write to one trace, so the order between facility and handler can be read from
// it. Windows are created and closed without running the loop, and "ready" is noted during
// create_window itself.
TEST(AppWindows, CloseRequestReachesFacilitiesThenHandlersAndCanBeCancelled) {
  std::vector<std::string> trace;
  Builder builder;
  builder
      .facility({.name = "listener",
                 .on_window_ready =
                     [&trace](App&, Window& window) { trace.push_back("ready " + window.label()); },
                 .on_window_event =
                     [&trace](App&, Window&, const WindowEvent& event) {
                       if (event.kind == WindowEventKind::CloseRequested) {
                         trace.push_back("facility close");
                       }
                     }})
      .window_event_handler([&trace](Window& window, const WindowEvent& event) {
        // Other window events are skipped, so that the trace holds close requests alone.
        if (event.kind != WindowEventKind::CloseRequested)
          return;
        trace.push_back("handler close");
        if (window.label() == "keep")
          event.cancel->cancel();
      });
  auto built = build(builder);
  ASSERT_TRUE(built.app->create_window({.label = "keep"}));
  ASSERT_TRUE(built.app->create_window({.label = "other"}));
  // The refused window also leaves no second "ready keep" in the trace checked next.
  EXPECT_FALSE(built.app->create_window({.label = "keep"}));  // labels are unique
  EXPECT_THAT(trace, ElementsAre("ready keep", "ready other"));
  trace.clear();

  // The result tells whether the close was held back: true for "keep", whose handler cancels and
  // whose window is still found below, false for "other", which is gone afterwards.
  EXPECT_TRUE(built.backend->fire_close_requested("keep"));
  EXPECT_FALSE(built.backend->fire_close_requested("other"));
  EXPECT_THAT(trace,
              ElementsAre("facility close", "handler close", "facility close", "handler close"));
  EXPECT_NE(built.app->window("keep"), nullptr);
  EXPECT_EQ(built.app->window("other"), nullptr);
}

// The worker hands over two callbacks and then asks for exit. `ran_on` needs no lock because both
// callbacks append to it on the loop thread, and the test reads it after the loop has returned.
TEST(AppThreads, PostFromWorkersRunsOnTheLoopThread) {
  Builder builder;
  std::thread::id loop_thread;
  std::vector<std::thread::id> ran_on;
  builder.setup([&](App& app) {
    loop_thread = std::this_thread::get_id();
    app.spawn([&app, &ran_on] {
      app.post_and_wait([&] { ran_on.push_back(std::this_thread::get_id()); });
      app.run_on_main([&] { ran_on.push_back(std::this_thread::get_id()); });
      app.exit(0);
    });
    return Result<void>{};
  });
  auto built = build(builder);
  EXPECT_EQ(built.app->run_until_exit({}), 0);
  // Checked before indexing. It also proves that the second callback ran before the loop ended,
  // although exit was requested right after it was handed over.
  ASSERT_EQ(ran_on.size(), 2u);
  EXPECT_EQ(ran_on[0], loop_thread);
  EXPECT_EQ(ran_on[1], loop_thread);
}

// Waiting on the main thread for the main thread would hang for ever; it is stopped instead,
// with a message that says why.
TEST(AppThreads, PostAndWaitOnTheMainThreadIsStoppedNotHung) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // when threads are involved. Googletest puts the flag back after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Builder builder;
        builder.setup([](App& app) {
          app.post_and_wait([] {});
          return Result<void>{};
        });
        auto built = build(builder);
        (void)built.app->run_until_exit({});
      },
      "post_and_wait called on the main thread");
}

// The notifier's default activation belongs to the main thread: the loop's, even when the loop
// runs on another thread than the one that built the program. A call from any other thread is
// stopped where it is made.
TEST(AppThreads, DefaultNotificationActivationBelongsToTheLoopThread) {
  int activations = 0;
  Builder builder;
  builder.setup([&activations](App& app) {
    app.notifier().set_default_activation([&activations] { ++activations; });
    app.notifier().activate_default();
    app.exit(0);
    return Result<void>{};
  });
  auto built = build(builder);
  int code = -1;
  // The app was built on the test's thread but its loop runs here. Joining first makes it sound to
  // read `code` and `activations` without a lock.
  std::thread([&] { code = built.app->run_until_exit({}); }).join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(activations, 1);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(Notifier&)> call;
  };
  // `what` serves twice: as the trace label and as the start of the message expected on stderr.
  const Case cases[] = {
      {"Notifier::set_default_activation",
       [](Notifier& notifier) { notifier.set_default_activation([] {}); }},
      {"Notifier::activate_default", [](Notifier& notifier) { notifier.activate_default(); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    Builder idle;
    auto other = build(idle);  // started here, so this thread is its main thread
    Notifier& notifier = other.backend->notifier();
    // In the threadsafe style the child runs this test from its top, so the loop above is repeated
    // there before the call from the wrong thread is made.
    EXPECT_DEATH(std::thread([&] { call(notifier); }).join(),
                 std::string(what) + " called outside its thread");
  }
}

TEST(AppRecords, SharedRecordsAreFoundByTypeAndRegisteredOnce) {
  struct Counter {
    Guarded<int> value;
  };
  struct Other {};
  Builder builder;
  auto first = std::make_shared<Counter>();
  // The second Counter has the type of the first and is not kept: state<Counter>() still gives
  // `first`.
  builder.manage(first).manage(std::make_shared<Counter>());
  auto built = build(builder);
  EXPECT_EQ(built.app->state<Counter>(), first);
  EXPECT_EQ(built.app->state<Other>(), nullptr);
  // Written through the app and read through `first`, which shows that the record is shared and
  // not copied.
  built.app->state<Counter>()->value.set(4);
  EXPECT_EQ(first->value.get(), 4);
}

// A page call: permission check first, then facility operations, then the program's handler.
TEST(AppBridge, CallsArePermittedThenRoutedOrRefused) {
  Capabilities capabilities;
  // "missing" is granted on purpose though nothing handles it. That separates "not found", given
  // after the permission check, from the refusal that "nothing" gets for having no grant. With no
  // `remote`, the grants cover the local page but not one from the web.
  capabilities.grants = {
      {.command = "echo", .windows = {"main"}, .remote = std::nullopt},
      {.command = "tools.ping", .windows = {"main"}, .remote = std::nullopt},
      {.command = "missing", .windows = {"main"}, .remote = std::nullopt},
  };
  // An operation is called by namespace, dot and name, so "ping" in "tools" answers "tools.ping".
  Builder builder;
  builder
      .facility({.name = "tools",
                 .page_namespace = "tools",
                 .operations = {{"ping",
                                 [](App&, Invocation& call) {
                                   call.responder.resolve("pong");
                                   return true;
                                 }}}})
      .command_handler([](App&, Invocation& call) {
        // False means not handled. For "missing" nobody else takes the call either, and the page
        // is told that the command was not found.
        if (call.command != "echo")
          return false;
        call.responder.resolve(call.args);
        return true;
      });
  auto built = build(builder, capabilities);

  struct Row {
    std::string label, page, command;
    bool ok;
    nlohmann::json value;
  };
  const std::string local = "app://localhost/index.html";  // the context's default scheme
  // For a refused call, `value` is the error text the page receives.
  std::vector<Row> rows = {
      {"main", local, "echo", true, {{"a", 1}}},
      {"main", local, "tools.ping", true, "pong"},
      {"main", local, "missing", false, "command missing not found"},
      {"main", local, "nothing", false, "Command nothing not allowed by ACL"},
      {"other", local, "echo", false, "Command echo not allowed by ACL"},
      {"main", "https://example.org/", "echo", false, "Command echo not allowed by ACL"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.command + " from " + row.label + " " + row.page);
    bool answered = false, ok = false;
    nlohmann::json value;
    built.backend->invoke(row.label, row.page, row.command, {{"a", 1}},
                          [&](bool success, const nlohmann::json& v) {
                            answered = true;
                            ok = success;
                            value = v;
                          });
    // The callback writes to locals of this round, so the answer has to come before invoke
    // returns, with no loop running.
    EXPECT_TRUE(answered);
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(value, row.value);
  }
}

// A page of the granted origin whose address is very long (a 40,000-character fragment, query
// or path) is checked like any other: this once overflowed the stack of the address matcher.
TEST(AppBridge, LongAddressesOfTheGrantedOriginAreChecked) {
  Capabilities capabilities;
  capabilities.grants = {
      {.command = "echo", .windows = {"main"}, .remote = "https://app.zelvar.app"}};
  Builder builder;
  builder.command_handler([](App&, Invocation& call) {
    call.responder.resolve(call.args);
    return true;
  });
  auto built = build(builder, capabilities);
  const std::string text(40'000, 'a');
  struct Row {
    std::string page;
    bool ok;
  };
  // The last row begins with the same characters as the grant but names another host, so comparing
  // prefixes would wrongly accept it.
  const std::vector<Row> rows = {
      {"https://app.zelvar.app/#" + text, true},
      {"https://app.zelvar.app/?" + text, true},
      {"https://app.zelvar.app/" + text, true},
      {"https://app.zelvar.app.evil.example/#" + text, false},
  };
  for (const Row& row : rows) {
    // Forty characters keep the message short and still tell the rows apart.
    SCOPED_TRACE(row.page.substr(0, 40));
    // Starts empty, so a call that is never answered equals neither true nor false and fails the
    // check.
    std::optional<bool> ok;
    built.backend->invoke("main", row.page, "echo", {{"a", 1}},
                          [&](bool success, const nlohmann::json&) { ok = success; });
    EXPECT_EQ(ok, row.ok);
  }
}

TEST(AppBridge, GlobMatchesWindowLabels) {
  struct Row {
    const char* pattern;
    const char* label;
    bool match;
  };
  // The pattern has to cover the whole label, and case counts. In "ma*n" the star takes "xx" from
  // "maxxn". A question mark takes exactly one character: in "min" it uses up the "i", leaving
  // "in" to match against "n", which fails.
  for (auto row : std::vector<Row>{{"main", "main", true},
                                   {"main", "mainx", false},
                                   {"main", "Main", false},
                                   {"*", "anything", true},
                                   {"ma*n", "maxxn", true},
                                   {"m?in", "main", true},
                                   {"m?in", "min", false}}) {
    SCOPED_TRACE(std::string(row.pattern) + " / " + row.label);
    EXPECT_EQ(glob_match(row.pattern, row.label), row.match);
  }
}

}  // namespace
}  // namespace toolkit
