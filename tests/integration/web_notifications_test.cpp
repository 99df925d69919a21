// The standard web notifications (`new Notification(...)`) in a real WebKit window, on pages of
// two local origins of which only the first may notify: what each page reads and gets, what
// reaches the program's handlers, and the page's click and close going both ways. Runs on a
// virtual display (see private-desktop).

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server_process.h"
#include "web_engine.h"
#include "web_window.h"
#include "web_window_harness.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <gdk/gdkx.h>

namespace toolkit {
namespace {

using nlohmann::json;
using testing::ServerProcess;

namespace fs = std::filesystem;

// Reports carry the page's port and the window's query, so that each page's are its own.
// WebKit answers a request for the permission only during a click (a user gesture): the test
// clicks the page for it.
constexpr std::string_view kPage = R"PAGE(<!doctype html><meta charset="utf-8">
<body style="margin:0;height:100vh">
<script>
var key = location.port + location.search;
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name + key, value: value }) });
}
report("before", Notification.permission);
document.addEventListener("click", function () {
  Notification.requestPermission().then(function (answer) { report("asked", answer); });
});
var shown = new Notification("Réunion", { body: "à 10 h" });
shown.onclick = function () { report("clicked", true); shown.close(); };
shown.onerror = function () { report("error", true); };
shown.onclose = function () { report("closed", true); };
</script></body>)PAGE";

class WebNotificationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("web-notifications-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "site");
    fs::create_directories(*root_ / "home");
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "home" / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "home" / ".local" / "share").c_str(), 1);
    std::ofstream(*root_ / "site" / "notify.html") << kPage;
    server_ = new ServerProcess((*root_ / "site").string(), 2);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // Only the first origin notifies.
    start_web_engine(WebEngineSettings{.notifying_origins = {server_->origin(0)}});
  }

  static void TearDownTestSuite() {
    delete server_;
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  // The window shows the page of origin `index`; `shows` gives it the program's handlers.
  std::shared_ptr<WebWindow> open(size_t index, const std::string& query, bool shows) {
    WindowConfig config{.label = "main",
                        .url = server_->origin(index) + "/notify.html" + query,
                        .title = "Notifications",
                        .inner_size = {600, 400},
                        .visible = true,
                        .frames = FramePolicy::SameOrigin};
    if (shows) {
      config.show_page_notification = [this](PageNotification page) {
        shown_.push_back(std::move(page));
      };
      config.withdraw_page_notification = [this](const std::string& tag) {
        withdrawn_.push_back(tag);
      };
    }
    auto window = WebWindow::create(sink_, config, {}, {.software_rendering = true});
    EXPECT_TRUE(window.has_value());
    return window ? *window : nullptr;
  }

  // A real click in the page, through XTEST.
  static void click(WebWindow& window) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(window.web_view()));
    std::string command = "xdotool mousemove --window " +
                          std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(toplevel))) +
                          " 100 100 click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static json report(const std::string& name, size_t index, const std::string& query) {
    return server_->report(name + std::to_string(server_->port(index)) + query);
  }

  NullSink sink_;
  std::vector<PageNotification> shown_;
  std::vector<std::string> withdrawn_;
  static inline fs::path* root_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
};

TEST_F(WebNotificationsTest, ANotifyingOriginShowsThroughTheProgramAndHearsItsClick) {
  auto window = open(0, "?shows", true);
  ASSERT_TRUE(window);
  ASSERT_TRUE(run_until([&] { return !shown_.empty(); }));
  EXPECT_EQ(report("before", 0, "?shows"), "granted");
  click(*window);
  ASSERT_TRUE(run_until([] { return !report("asked", 0, "?shows").is_null(); }));
  EXPECT_EQ(report("asked", 0, "?shows"), "granted");
  ASSERT_EQ(shown_.size(), 1U);
  EXPECT_EQ(shown_[0].title, "Réunion");
  EXPECT_EQ(shown_[0].body, "à 10 h");
  EXPECT_FALSE(shown_[0].tag.empty());

  // The desktop's click reaches the page, whose onclick closes the notification: the program
  // is told to withdraw it.
  shown_[0].clicked();
  ASSERT_TRUE(run_until([] { return !report("clicked", 0, "?shows").is_null(); }));
  ASSERT_TRUE(run_until([&] { return !withdrawn_.empty(); }));
  EXPECT_EQ(withdrawn_, std::vector<std::string>{shown_[0].tag});
  EXPECT_TRUE(report("error", 0, "?shows").is_null());
}

TEST_F(WebNotificationsTest, AnotherOriginIsDeniedAndShowsNothing) {
  auto window = open(1, "?other", true);
  ASSERT_TRUE(window);
  ASSERT_TRUE(run_until([] { return !report("error", 1, "?other").is_null(); }));
  EXPECT_EQ(report("before", 1, "?other"), "default");
  click(*window);
  ASSERT_TRUE(run_until([] { return !report("asked", 1, "?other").is_null(); }));
  EXPECT_EQ(report("asked", 1, "?other"), "denied");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(WebNotificationsTest, AWindowWithoutHandlersShowsNothingAndThePageHearsTheClose) {
  auto window = open(0, "?silent", false);
  ASSERT_TRUE(window);
  ASSERT_TRUE(run_until([] { return !report("closed", 0, "?silent").is_null(); }));
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(report("clicked", 0, "?silent").is_null());
}

}  // namespace
}  // namespace toolkit
