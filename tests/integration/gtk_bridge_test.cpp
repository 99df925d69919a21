// The GTK backend with real WebKit pages from a local server: the page bridge, frames, the
// navigation filter, the local scheme and the exit path. Runs on a virtual display (see
// private-desktop); pages report what they see to the server, the command handler records
// what reaches the shell.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "brotli_text.h"
#include "server_process.h"
#include "toolkit/app.h"
#include "toolkit/platform.h"
#include "web_window.h"

namespace toolkit {
namespace {

using nlohmann::json;
using testing::ServerProcess;

namespace fs = std::filesystem;

// Shared by every page: `report` posts what the page saw to its own origin's server.
constexpr std::string_view kPageHelpers = R"JS(
<script>
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
function settle(promise) {
  return promise.then(function (value) { return { ok: true, value: value }; },
                      function (error) { return { ok: false, value: error }; });
}
</script>
)JS";

// One test page: SetUpTestSuite writes it to the served folder as kPageHelpers followed by the
// body, with the port markers filled in. A new entry in kPages therefore needs no other
// registration.
struct Page {
  const char* name;
  const char* body;
};

// "@P1@" and "@P2@" stand for the two server ports (two origins).
constexpr Page kPages[] = {
    {"storage.html", R"PAGE(<script>
document.cookie = "kept=1; max-age=3600";
localStorage.setItem("kept", "1");
report("storage" + location.search, true);
</script>)PAGE"},
    {"roundtrip.html", R"PAGE(<script>
(async function () {
  var call = window.__ZELVAR__.core.invoke;
  report("roundtrip", {
    echo: await settle(call("echo", { n: 1, text: "é\u0000\"", list: [1, null] })),
    fail: await settle(call("fail", {})),
    later: await settle(call("later")),
    unknown: await settle(call("nope", {})),
    denied: await settle(call("secret", {})),
    init: window.__TEST_INIT__,
    namespaces: ["autostart", "notification", "opener", "updater", "windowState"].map(
        function (name) { return typeof window.__ZELVAR__[name]; })
  });
})();
</script>)PAGE"},
    {"frames.html", R"PAGE(<iframe src="/frame-same.html"></iframe>
<iframe src="http://127.0.0.1:@P2@/frame-cross.html"></iframe>)PAGE"},
    {"frame-same.html", R"PAGE(<script>
report("same-frame", { own: typeof window.__ZELVAR__, init: typeof window.__TEST_INIT__ });
settle(parent.__ZELVAR__.core.invoke("echo", { from: "same-frame" })).then(function (answer) {
  report("same-frame-call", answer);
});
</script>)PAGE"},
    {"frame-cross.html", R"PAGE(<script>
var seen = { own: typeof window.__ZELVAR__, init: typeof window.__TEST_INIT__,
             webkit: typeof window.webkit };
try { seen.parent = typeof parent.__ZELVAR__; } catch (e) { seen.parent = "blocked"; }
try { parent.document.dispatchEvent(new CustomEvent("call")); seen.document = "reached"; }
catch (e) { seen.document = "blocked"; }
report("cross-frame", seen);
</script>)PAGE"},
    {"race.html", R"PAGE(<script>
report("race-ready", true);
setTimeout(function () { window.__ZELVAR__.core.invoke("echo", { tag: "race" }); }, 700);
</script>)PAGE"},
    {"landing.html", R"PAGE(<script>report("landed", location.href);</script>)PAGE"},
    {"pushstate.html", R"PAGE(<script>
(async function () {
  history.pushState({}, "", "/moved/elsewhere?x=1");
  var pushed = await settle(window.__ZELVAR__.core.invoke("echo", { step: "push" }));
  location.hash = "part";
  var hashed = await settle(window.__ZELVAR__.core.invoke("echo", { step: "hash" }));
  report("pushstate", { pushed: pushed, hashed: hashed });
})();
</script>)PAGE"},
    {"navigation.html", R"PAGE(<body><script>
var later = function (ms, step) { setTimeout(step, ms); };
var frame = document.createElement("iframe");
frame.src = "http://127.0.0.1:@P2@/sub-blocked.html";
document.body.appendChild(frame);

later(600, function () {
  var form = document.createElement("form");
  form.method = "post";
  form.action = "http://127.0.0.1:@P2@/form-target";
  var field = document.createElement("input");
  field.name = "field";
  field.value = "value";
  form.appendChild(field);
  document.body.appendChild(form);
  form.submit();
  later(800, function () {
    location.href = "/redirect?to=" + encodeURIComponent("http://127.0.0.1:@P2@/redirect-blocked.html");
    later(1200, function () { location.href = "/nav-done.html"; });
  });
});
</script></body>)PAGE"},
    {"popup.html", R"PAGE(<body style="margin:0">
<a href="/blank-target.html" target="_blank"
   style="position:fixed;left:0;top:0;width:100%;height:50%;display:block">new window</a>
<button style="position:fixed;left:0;top:50%;width:100%;height:50%"
        onclick="report('opened', window.open('/opened.html') === null)">open</button>
<script>report("popup-ready", true);</script></body>)PAGE"},
    {"nav-done.html", R"PAGE(<script>report("nav-done", location.href);</script>)PAGE"},
    // Frames of every kind try to reach another origin or a mail address, on their own and
    // driven by the page; last the page itself goes to a mail address.
    {"frame-policy.html", R"PAGE(<body>
<iframe src="mailto:frame@example.org"></iframe>
<iframe src="http://127.0.0.1:@P2@/policy-frame.html"></iframe>
<object data="http://127.0.0.1:@P2@/policy-object.html" type="text/html"></object>
<embed src="http://127.0.0.1:@P2@/policy-embed.html" type="text/html">
<iframe src="/frame-wander.html"></iframe>
<iframe id="blank"></iframe>
<script>
setTimeout(function () {
  document.getElementById("blank").contentWindow.location = "mailto:blank@example.org";
  setTimeout(function () { location.href = "mailto:top@example.org"; }, 300);
}, 800);
</script></body>)PAGE"},
    {"frame-wander.html", R"PAGE(<script>
setTimeout(function () {
  location.href = "mailto:wander@example.org";
  setTimeout(function () {
    location.href = "http://127.0.0.1:@P2@/policy-wandered.html";
    report("wandered", location.href);
  }, 200);
}, 100);
</script>)PAGE"},
};

// The built-in page served on the local scheme: it reports through the bridge itself.
constexpr std::string_view kLocalIndex = R"(<!doctype html><meta charset="utf-8"><script>
(async function () {
  var missing = await fetch("zelvar://localhost/missing.html").then(
      function (r) { return r.status; }, function (e) { return "error " + e; });
  var self = await fetch(location.href).then(function (r) {
    return { status: r.status, type: r.headers.get("content-type"),
             policy: r.headers.get("content-security-policy") };
  }, function (e) { return "error " + e; });
  window.__ZELVAR__.core.invoke("echo", { contentType: document.contentType,
      charset: document.characterSet, missing: missing, self: self });
})();
</script>)";

// Replaces in place and resumes the search after the inserted text, so a replacement that contains
// the marker is not expanded again. The marker must not be empty: an empty one is found at each
// position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// What the command handler saw.
struct Call {
  std::string command;
  json args;
  std::string label;
  // The address the shell judged the call by. For a call made through the parent's bridge from a
  // same-origin frame this is the top page, not the frame.
  std::string page_url;
};

// The folder and the server live for the whole suite, while each test gets a fresh App and an
// empty call list. Reports and requested paths stay on the server between tests, so a test that
// waits for a report or checks that a path was not requested needs names of its own.
class GtkBridgeTest : public ::testing::Test {
 protected:
  // The environment is set before the first App is built, because GLib looks up the user folders
  // once and keeps them. Set later, the data and cache would land in the real home folder and the
  // folder checks in the web-engine test would fail.
  static void SetUpTestSuite() {
    // The process id keeps two runs on one machine out of each other's folder.
    root_ = new fs::path(fs::temp_directory_path() / ("gtk-bridge-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "home" / ".config");
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "home" / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "home" / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "home" / ".local" / "share").c_str(), 1);
    fs::create_directories(*root_ / "site");
    // Two ports on one host make two origins: 0 serves the pages under test and 1 plays the
    // foreign site. The server starts before the pages are written because their text needs its
    // port numbers.
    server_ = new ServerProcess((*root_ / "site").string(), 2);
    for (auto& page : kPages) {
      std::string text = std::string(kPageHelpers) + page.body;
      replace_all(text, "@P1@", std::to_string(server_->port(0)));
      replace_all(text, "@P2@", std::to_string(server_->port(1)));
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before a test can ask for it. The charset line makes the "é" in roundtrip.html read as
      // UTF-8.
      std::ofstream(*root_ / "site" / page.name)
          << "<!doctype html><meta charset=\"utf-8\">" << text;
    }
  }

  static void TearDownTestSuite() {
    // The server goes before the folder it serves. The removal uses the overload with an error
    // code, so a leftover file cannot make the teardown throw.
    delete server_;
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  void SetUp() override {
    // Compressed once per process and shared by the tests, since the page's text never changes.
    static const auto index = brotli_compress(kLocalIndex);
    Context context;
    context.product_name = "Bridge Test";
    // This name becomes the last folder of the engine's data and cache paths, as in
    // .local/share/bridge-test, which the web-engine test spells out.
    context.package_name = "bridge-test";
    // The names a program gives its built-in pages and its page global.
    context.local_scheme = "zelvar";
    context.page_global = "__ZELVAR__";
    context.assets = AssetTable({{"/index.html", index}});
    std::string remote = origin(0) + "/*";
    // These grants hold for the window labelled "main" on pages of origin 0. "nope" is granted
    // although the handler does not know it, and "secret" is left out on purpose: the first then
    // fails with "command nope not found" and the second with "not allowed by ACL", which shows
    // the two refusals apart.
    for (auto command : {"echo", "fail", "later", "nope"}) {
      context.capabilities.grants.push_back({command, {"main"}, remote});
    }
    // A grant without a remote pattern covers the built-in page on the local scheme, which reports
    // by calling "echo" instead of posting to the server.
    context.capabilities.grants.push_back({"echo", {"main"}, std::nullopt});
    // WebKit takes these once per process: every test runs with them.
    context.web_engine = WebEngineSettings{
        .cache = WebCacheProfile::SingleApplication,
        .release_memory_when_hidden_after = std::chrono::seconds(1),
    };

    Builder builder;
    // Notes that the Exit event reached a facility. The termination test reads the flag after the
    // loop returns.
    builder.facility(Facility{
        .name = "exit-probe",
        .on_run_event =
            [this](App&, const RunEvent& event) {
              if (event.kind == RunEventKind::Exit)
                exit_hook_ran_ = true;
            },
    });
    builder.command_handler([this](App& app, Invocation& call) { return handle(app, call); });
    auto built = builder.build(std::move(context), make_platform_backend(), {"gtk_bridge_test"});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use app_ without
    // a null check.
    ASSERT_TRUE(built.has_value()) << built.error().message;
    app_ = std::move(*built);
  }

  void TearDown() override {
    // Windows go before the next test builds its own shell.
    app_.reset();
  }

  // The call is recorded before it is answered. A page that reports after its promise settles has
  // therefore already left its entry in calls_, and a test that waited for the report can read it.
  // Returning false makes the shell reject the promise with "command ... not found".
  bool handle(App& app, Invocation& call) {
    {
      // The inner block releases the lock before the answer goes out, so no responder code runs
      // while the mutex is held.
      std::lock_guard lock(calls_mutex_);
      calls_.push_back({call.command, call.args, call.window_label, call.page_url});
    }
    if (call.command == "echo") {
      // Sends back what the shell attached to the call, so a page can report the address and label
      // it was judged by without the test looking into calls_.
      call.responder.resolve(
          {{"args", call.args}, {"page", call.page_url}, {"label", call.window_label}});
    } else if (call.command == "fail") {
      call.responder.reject("it failed");
    } else if (call.command == "later") {
      // Answered later, from a worker thread, as a command waiting on the network would be.
      app.spawn([responder = call.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        responder.resolve("answered later");
      });
    } else {
      return false;
    }
    return true;
  }

  // The result has no trailing slash: callers append a path that begins with one.
  static std::string origin(size_t index) { return server_->origin(index); }

  // Opens the test's window, hidden unless the test shows it. The label has to be "main", since
  // the grants name it. The initialization script stores the address it ran at, so a page can tell
  // whether it ran and a frame can show that it did not. On failure the result is null and the
  // test is marked as failed.
  std::shared_ptr<Window> open(const std::string& url, NavigationFilter filter = {},
                               FramePolicy frames = FramePolicy::Any) {
    auto window = app_->create_window(WindowConfig{
        .label = "main",
        .url = url,
        .title = "Bridge test",
        .inner_size = {800, 600},
        .visible = false,
        .user_agent = "BridgeTest/1.0",
        .initialization_script = "window.__TEST_INIT__ = location.href;",
        .navigation_filter = std::move(filter),
        .frames = frames,
    });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and works only in
    // functions that return void.
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
    return window ? *window : nullptr;
  }

  // Runs the main loop until `done` holds, at most `seconds`; the watchdog of every test.
  bool run_until(std::function<bool()> done, int seconds = 20) {
    // The timer below holds a pointer to this local object, so the timer must be gone before the
    // function returns.
    struct Wait {
      std::function<bool()> done;
      gint64 deadline;
      App* app;
      bool met = false;
    } wait{std::move(done), g_get_monotonic_time() + seconds * G_USEC_PER_SEC, app_.get()};
    // The condition is polled on the main loop every 50 ms, so it may touch GTK objects and the
    // test's own variables without locking.
    guint source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* wait = static_cast<Wait*>(data);
          wait->met = wait->done();
          // The condition is evaluated before the deadline is compared, so one that turns true on
          // the last tick still counts as met.
          if (wait->met || g_get_monotonic_time() > wait->deadline) {
            wait->app->backend().quit_loop();
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        &wait);
    (void)app_->run_until_exit([](App&, const RunEvent&) {});
    // The loop can also end for another reason, such as an exit, with the timer still pending and
    // pointing at this stack frame. The lookup comes first because GLib logs a critical message
    // when asked to remove a source that has already removed itself, as it does after a timeout.
    if (!wait.met && g_main_context_find_source_by_id(nullptr, source))
      g_source_remove(source);
    return wait.met;
  }

  // A real button click (XTEST) at a point of the window's web view, in logical pixels.
  void click(Window& window, int x, int y) {
    // The shell's Window does not give out its GTK widget here, so the window is found by its
    // title among the visible toplevels. It must have been shown first, as a hidden one is
    // skipped.
    GList* toplevels = gtk_window_list_toplevels();
    GdkWindow* target = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
      GtkWindow* candidate = GTK_WINDOW(item->data);
      const char* title = gtk_window_get_title(candidate);
      if (title && *window.title() == title && gtk_widget_get_visible(GTK_WIDGET(candidate)))
        target = gtk_widget_get_window(GTK_WIDGET(candidate));
    }
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(toplevels);
    ASSERT_NE(target, nullptr);
    // xdotool clicks through XTEST, as a person's mouse does; GDK's own helper sends
    // synthetic events, which WebKit does not take as a user gesture.
    int left = 0, top = 0;
    // xdotool takes screen coordinates, so the window's origin is added: with the window at (100,
    // 50), a click at (400, 150) goes to (500, 200).
    gdk_window_get_origin(target, &left, &top);
    std::string command = "xdotool mousemove " + std::to_string(left + x) + " " +
                          std::to_string(top + y) + " click 1";
    // This blocks until xdotool exits and the main loop stands still meanwhile. The page sees the
    // click only in the settle or run_until that follows.
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Keeps the main loop running for at least this long, ended by the next 50 ms tick. Tests use it
  // before checking that something did not happen, to give a late event time to show up. The wait
  // must stay below the 20 seconds at which run_until gives up.
  void settle(int milliseconds) {
    gint64 until = g_get_monotonic_time() + milliseconds * 1000;
    (void)run_until([until] { return g_get_monotonic_time() > until; });
  }

  // Returns a copy taken under the lock, so a test can walk it without holding the mutex.
  std::vector<Call> calls() {
    std::lock_guard lock(calls_mutex_);
    return calls_;
  }

  // The server gives JSON null for a name not yet reported, so a page must not report null as its
  // value: it would look as if it never arrived.
  bool has_report(const std::string& name) { return !server_->report(name).is_null(); }

  static fs::path* root_;
  static ServerProcess* server_;
  std::unique_ptr<App> app_;
  // Guards calls_, which handle() fills and calls() copies.
  std::mutex calls_mutex_;
  // Declared after app_ and so destroyed before it, while the handler inside the App writes here.
  // TearDown resets app_ first for that reason too.
  std::vector<Call> calls_;
  bool exit_hook_ran_ = false;
};

fs::path* GtkBridgeTest::root_ = nullptr;
ServerProcess* GtkBridgeTest::server_ = nullptr;

TEST_F(GtkBridgeTest, CallsReachTheHandlerAndSettleThePagePromise) {
  auto window = open(origin(0) + "/roundtrip.html");
  // The page awaits its five calls one after another and then reports once, so this single report
  // means that each of them has settled.
  ASSERT_TRUE(run_until([&] { return has_report("roundtrip"); }));
  json seen = server_->report("roundtrip");
  std::string page = origin(0) + "/roundtrip.html";

  // The explicit length is needed because of the NUL: "é" takes two bytes in UTF-8, then come the
  // NUL and the quote, four in all. Without it the string would end after "é".
  json args = {{"n", 1}, {"text", std::string("é\0\"", 4)}, {"list", {1, nullptr}}};
  EXPECT_EQ(seen["echo"],
            json({{"ok", true}, {"value", {{"args", args}, {"page", page}, {"label", "main"}}}}));
  EXPECT_EQ(seen["fail"], json({{"ok", false}, {"value", "it failed"}}));
  EXPECT_EQ(seen["later"], json({{"ok", true}, {"value", "answered later"}}));
  EXPECT_EQ(seen["unknown"], json({{"ok", false}, {"value", "command nope not found"}}));
  EXPECT_EQ(seen["denied"], json({{"ok", false}, {"value", "Command secret not allowed by ACL"}}));
  // The initialization script saw the page's own address, so it ran in this document and not in a
  // blank one before it.
  EXPECT_EQ(seen["init"], page);
  EXPECT_EQ(seen["namespaces"], json({"object", "object", "object", "object", "object"}));

  auto received = calls();
  ASSERT_FALSE(received.empty());
  // "echo" is first because the page's object literal evaluates its awaits in the order they are
  // written.
  EXPECT_EQ(received[0].command, "echo");
  EXPECT_EQ(received[0].args, args);
  EXPECT_EQ(received[0].label, "main");
  EXPECT_EQ(received[0].page_url, page);
}

TEST_F(GtkBridgeTest, FramesHaveNoBridgeAndSameOriginCallsAreJudgedByTheTopPage) {
  auto window = open(origin(0) + "/frames.html");
  // The two frames load independently, so the three reports may come in any order.
  ASSERT_TRUE(run_until([&] {
    return has_report("same-frame") && has_report("same-frame-call") && has_report("cross-frame");
  }));
  EXPECT_EQ(server_->report("same-frame"), json({{"own", "undefined"}, {"init", "undefined"}}));
  EXPECT_EQ(server_->report("cross-frame"), json({{"own", "undefined"},
                                                  {"init", "undefined"},
                                                  {"webkit", "undefined"},
                                                  {"parent", "blocked"},
                                                  {"document", "blocked"}}));
  // The frame has no bridge of its own and calls through parent.__ZELVAR__, which the browser
  // allows within one origin. The answer names the top page as the caller.
  auto answer = server_->report("same-frame-call");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"]["page"], origin(0) + "/frames.html");

  settle(300);
  // A call that the cross-origin frame managed to send would show up here with other arguments.
  for (auto& call : calls()) {
    EXPECT_EQ(call.page_url, origin(0) + "/frames.html");
    EXPECT_EQ(call.args, json({{"from", "same-frame"}}));
  }
}

// The window is sent to another page, which answers slowly; meanwhile the page still shown
// makes a call. WebKit already reports the new address for the view then.
TEST_F(GtkBridgeTest, CallSentAsANewLoadStartsIsJudgedByThePageThatSentIt) {
  auto window = open(origin(0) + "/race.html");
  ASSERT_TRUE(run_until([&] { return has_report("race-ready"); }));
  // The page calls 700 ms after its script runs and the next page's answer is held back for 1500
  // ms. The call therefore falls between the start of the navigation and the moment the new page
  // replaces the old one.
  std::string next = origin(1) + "/landing.html?delay=1500";
  ASSERT_TRUE(window->navigate(next).has_value());
  ASSERT_TRUE(run_until([&] { return has_report("landed"); }));
  settle(300);
  auto received = calls();
  // Exactly one call: none would mean that the old page was gone before its timer fired.
  ASSERT_EQ(received.size(), 1u) << "the call was made before the other page committed";
  EXPECT_EQ(received[0].page_url, origin(0) + "/race.html");
  EXPECT_EQ(*window->url(), next);
}

TEST_F(GtkBridgeTest, CallsKeepWorkingAfterPushStateAndFragmentChanges) {
  auto window = open(origin(0) + "/pushstate.html");
  ASSERT_TRUE(run_until([&] { return has_report("pushstate"); }));
  auto seen = server_->report("pushstate");
  EXPECT_EQ(seen["pushed"]["ok"], true);
  // The shell follows the address as the script changes it, and the call stays allowed because the
  // grant covers any path on origin 0.
  EXPECT_EQ(seen["pushed"]["value"]["page"], origin(0) + "/moved/elsewhere?x=1");
  EXPECT_EQ(seen["hashed"]["ok"], true);
  EXPECT_EQ(seen["hashed"]["value"]["page"], origin(0) + "/moved/elsewhere?x=1#part");
}

TEST_F(GtkBridgeTest, NavigationFilterIsAskedForEveryKindOfNavigationAndCanRefuse) {
  std::vector<std::string> asked;
  // The trailing slash matters for the prefix test: without it an origin ending in :8080 would
  // also match one ending in :80801.
  std::string allowed = origin(0) + "/";
  auto window = open(origin(0) + "/navigation.html", [&](const Navigation& navigation) {
    asked.push_back(navigation.url);
    EXPECT_FALSE(navigation.user_gesture) << navigation.url;  // scripts only, no click
    return navigation.url.starts_with(allowed);
  });
  // The page's last step, about 2.6 seconds after it starts (600 + 800 + 1200 ms), so the frame,
  // the form and the redirect have been tried by then.
  ASSERT_TRUE(run_until([&] { return has_report("nav-done"); }));
  settle(300);

  auto was_asked = [&](const std::string& url) {
    return std::find(asked.begin(), asked.end(), url) != asked.end();
  };
  std::string blocked = origin(1);
  // The address as encodeURIComponent writes it, with ":" as %3A and "/" as %2F, since the filter
  // is given the text the page navigated to.
  std::string redirect = origin(0) + "/redirect?to=" + "http%3A%2F%2F127.0.0.1%3A" +
                         std::to_string(server_->port(1)) + "%2Fredirect-blocked.html";
  // The redirect appears twice: its first step is on the allowed origin and passes, then the
  // filter is asked again about the target and refuses it there.
  for (auto url :
       {origin(0) + "/navigation.html", blocked + "/sub-blocked.html", blocked + "/form-target",
        redirect, blocked + "/redirect-blocked.html", origin(0) + "/nav-done.html"}) {
    EXPECT_TRUE(was_asked(url)) << url;
  }
  // Refused navigations never reach the server, and no second window ever loads.
  for (auto path : {"/sub-blocked.html", "/form-target", "/redirect-blocked.html"})
    EXPECT_FALSE(server_->requested(path)) << path;
  EXPECT_EQ(*window->url(), origin(0) + "/nav-done.html");
}

// With frames kept to the page's origin, no frame reaches another origin or a mail address,
// and the filter is never even asked about one; the page's own navigations still are.
TEST_F(GtkBridgeTest, SameOriginFramePolicyRefusesOtherFramesBeforeTheFilter) {
  std::vector<Navigation> asked;
  std::string own = origin(0) + "/";
  auto window = open(
      origin(0) + "/frame-policy.html",
      [&](const Navigation& navigation) {
        asked.push_back(navigation);
        // "about:" addresses are let through for the page's empty iframe.
        return navigation.url.starts_with(own) || navigation.url.starts_with("about:");
      },
      FramePolicy::SameOrigin);
  auto asked_for = [&](const std::string& url) {
    return std::find_if(asked.begin(), asked.end(),
                        [&](const Navigation& n) { return n.url == url; }) != asked.end();
  };
  // Waits for the last step of both timelines: the page tries its mail address after about 1100
  // ms, and the wandering frame reports after about 300 ms.
  ASSERT_TRUE(
      run_until([&] { return asked_for("mailto:top@example.org") && has_report("wandered"); }));
  settle(300);

  EXPECT_TRUE(asked_for(origin(0) + "/frame-policy.html"));
  EXPECT_TRUE(asked_for(origin(0) + "/frame-wander.html"));  // a frame on the page's origin loads
  for (const auto& navigation : asked) {
    EXPECT_FALSE(navigation.new_window) << navigation.url;
    bool on_own_origin = navigation.url.starts_with(own) || navigation.url.starts_with("about:");
    // The page's own mail address is the one foreign address the filter may see. A frame's attempt
    // in this list would mean that the filter was asked before the frame policy.
    EXPECT_TRUE(on_own_origin || navigation.url == "mailto:top@example.org") << navigation.url;
  }
  // The frame reads its address 200 ms after trying the mail address, so this shows that the first
  // attempt failed. Its second attempt starts just before the reading and is covered by the check
  // for policy-wandered.html below.
  EXPECT_EQ(server_->report("wandered"), origin(0) + "/frame-wander.html");  // it stayed
  // Names that no other test's page asks for: the server is shared by the whole suite.
  for (auto path :
       {"/policy-frame.html", "/policy-object.html", "/policy-embed.html", "/policy-wandered.html"})
    EXPECT_FALSE(server_->requested(path)) << path;
  EXPECT_EQ(*window->url(), origin(0) + "/frame-policy.html");
}

// Pop-ups need a user gesture, so the clicks are real ones through the X server.
TEST_F(GtkBridgeTest, NewWindowRequestsAskTheFilterAndOpenNothing) {
  std::vector<std::string> asked;
  std::vector<std::string> new_windows_clicked;
  auto window = open(origin(0) + "/popup.html", [&](const Navigation& navigation) {
    asked.push_back(navigation.url);
    if (navigation.new_window && navigation.user_gesture)
      new_windows_clicked.push_back(navigation.url);
    // The filter agrees to everything, so it is not a refusal here that keeps the new windows from
    // opening.
    return true;
  });
  // open() creates the window hidden, and a real click needs it on the screen.
  ASSERT_TRUE(window->show().has_value());
  ASSERT_TRUE(run_until([&] { return has_report("popup-ready"); }));
  settle(300);
  // The link fills the upper half of the 800 by 600 window and the button the lower half, so the
  // two clicks land in the middle of each.
  click(*window, 400, 150);  // the target=_blank link
  settle(500);
  click(*window, 400, 450);  // the window.open button
  bool opened = run_until([&] { return has_report("opened"); });
  ASSERT_TRUE(opened);
  settle(500);

  auto was_asked = [&](const std::string& url) {
    return std::find(asked.begin(), asked.end(), url) != asked.end();
  };
  EXPECT_TRUE(was_asked(origin(0) + "/blank-target.html"));
  EXPECT_TRUE(was_asked(origin(0) + "/opened.html"));
  // The filter learns that these are new windows that a click asked for.
  EXPECT_NE(std::find(new_windows_clicked.begin(), new_windows_clicked.end(),
                      origin(0) + "/blank-target.html"),
            new_windows_clicked.end());
  EXPECT_NE(
      std::find(new_windows_clicked.begin(), new_windows_clicked.end(), origin(0) + "/opened.html"),
      new_windows_clicked.end());
  EXPECT_EQ(server_->report("opened"), true) << "window.open gives null";
  EXPECT_FALSE(server_->requested("/blank-target.html"));
  EXPECT_FALSE(server_->requested("/opened.html"));
  EXPECT_EQ(*window->url(), origin(0) + "/popup.html");
  GList* toplevels = gtk_window_list_toplevels();
  int shown = 0;
  for (GList* item = toplevels; item; item = item->next)
    shown += gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
  g_list_free(toplevels);
  // One visible toplevel is the test's own window; a pop-up would make it two.
  EXPECT_EQ(shown, 1);
}

TEST_F(GtkBridgeTest, LocalSchemeServesTheAssetTableWithoutAPolicyHeader) {
  auto window = open("index.html");
  // The built-in page posts nothing to the server, so the test waits for its bridge call.
  ASSERT_TRUE(run_until([&] { return !calls().empty(); }));
  auto call = calls().front();
  EXPECT_EQ(call.page_url, "zelvar://localhost/index.html");
  EXPECT_EQ(call.args["contentType"], "text/html");
  EXPECT_EQ(call.args["charset"], "UTF-8");
  // A path missing from the asset table is answered with a status, not a failed fetch, which would
  // have given a text starting with "error".
  EXPECT_EQ(call.args["missing"], 404);
  // headers.get gives null for an absent header, so the null policy shows that no
  // content-security-policy was sent.
  EXPECT_EQ(call.args["self"],
            json({{"status", 200}, {"type", "text/html; charset=utf-8"}, {"policy", nullptr}}));
}

// The windows' engine keeps the user's data where WebKit's default context kept it, so that
// sign-ins and stored data survive the change; its cache follows the program's profile; and a
// page hidden long enough to give memory back goes on working.
TEST_F(GtkBridgeTest, TheWebEngineKeepsDataInTheProgramFoldersAndAHiddenPageKeepsWorking) {
  auto window = open(origin(0) + "/storage.html");
  ASSERT_TRUE(run_until([&] { return has_report("storage"); }));
  // The shell hands out the general Window; the cast reaches the WebKit view behind it.
  auto* web = dynamic_cast<WebWindow*>(window.get());
  ASSERT_NE(web, nullptr);
  WebKitWebContext* engine = webkit_web_view_get_context(web->web_view());
  EXPECT_EQ(webkit_web_context_get_cache_model(engine), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  fs::path data = *root_ / "home" / ".local" / "share" / "bridge-test";
  fs::path cache = *root_ / "home" / ".cache" / "bridge-test";
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(engine);
  EXPECT_EQ(fs::path(webkit_website_data_manager_get_base_data_directory(manager)), data);
  EXPECT_EQ(fs::path(webkit_website_data_manager_get_base_cache_directory(manager)), cache);
  // These files are polled for because WebKit writes them on its own schedule, possibly after the
  // page has reported. The page's cookie has a max-age, as a session cookie would not be kept on
  // disk.
  EXPECT_TRUE(run_until([&] { return fs::exists(data / "cookies.sqlite"); }));
  EXPECT_TRUE(run_until([&] { return fs::exists(data / "storage"); }));
  EXPECT_TRUE(run_until([&] { return fs::exists(data / "hsts-storage.sqlite"); }));

  // The window was never shown: the engine's memory is given back a second after it opened.
  settle(1500);
  // The query becomes part of the report's name, "storage?again", so the report of the first load
  // cannot satisfy the wait below.
  ASSERT_TRUE(window->navigate(origin(0) + "/storage.html?again").has_value());
  EXPECT_TRUE(run_until([&] { return has_report("storage?again"); }));
}

TEST_F(GtkBridgeTest, TerminationSignalEndsTheLoopThroughTheExitHooks) {
  auto window = open(origin(0) + "/landing.html");
  // The signal is raised from a timer so that it arrives while the loop is running.
  g_timeout_add(
      500,
      [](gpointer) -> gboolean {
        std::raise(SIGTERM);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Watchdog: the loop must end by itself well before this fires.
  guint watchdog = g_timeout_add_seconds(
      20,
      [](gpointer app) -> gboolean {
        static_cast<App*>(app)->backend().quit_loop();
        return G_SOURCE_REMOVE;
      },
      app_.get());
  // Called directly instead of through run_until, which ends the loop itself and would hide
  // whether the signal did.
  int code = app_->run_until_exit([](App&, const RunEvent&) {});
  EXPECT_TRUE(exit_hook_ran_);
  EXPECT_EQ(code, 0);
  // When the exit hook has run, the watchdog is still pending and holds a pointer to the App,
  // which TearDown is about to destroy.
  if (exit_hook_ran_)
    g_source_remove(watchdog);
}

}  // namespace
}  // namespace toolkit
