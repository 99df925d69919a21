// The GTK window's own features on real WebKit pages from a local server, driven by real input
// (xdotool, through XTEST) on a virtual display with a window manager: the find bar and its
// count, spell-checking marks, and the context menu without dead entries. Screenshots of the
// find bar and of a spelling mark go to ZELVAR_ARTEFACTS.

#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server_process.h"
#include "web_window.h"
#include "web_window_harness.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <gdk/gdkx.h>

namespace toolkit {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

// SetUpTestSuite puts this before the body of every page, so the page scripts can call report().
// The server records the POST, and ServerProcess::report() finds it by name and gives back its
// value; a page that sent null would look the same as one that sent nothing.
constexpr std::string_view kReport = R"(<script>
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
</script>)";

// The name is both the file name in the site folder and the path in the URL that open() builds.
struct Page {
  const char* name;
  const char* body;
};

// In find.html the searched word stands three times, once in capitals, so a count of three also
// shows that case is ignored. The text area's 120 pixels are the rows red_pixels() is asked to
// scan. link.html adds its query to the name it reports, which tells two loads of it apart.
constexpr Page kPages[] = {
    {"find.html", R"(<body style="font:20px sans-serif">
<p>Le planning de lundi.</p><p>Le PLANNING de mardi.</p><p>Un autre planning.</p>
<script>
document.addEventListener("keydown", function (e) { report("key-" + e.key, true); });
report("find-ready", true);
</script></body>)"},
    {"spelling.html", R"(<body style="margin:0">
<textarea id="field" spellcheck="true" style="position:absolute;left:0;top:0;width:700px;
height:120px;font:28px sans-serif;border:0;outline:0;background:#fff;color:#000"></textarea>
<script>document.getElementById("field").focus(); report("spelling-ready", true);</script>
</body>)"},
    {"link.html", R"(<body style="margin:0">
<a href="/find.html" style="position:absolute;left:0;top:0;width:400px;height:200px;
display:block;font:30px sans-serif">Un lien</a>
<script>report("link-ready" + location.search, true);</script></body>)"},
};

fs::path artefacts() {
  const char* folder = std::getenv("ZELVAR_ARTEFACTS");
  fs::path path = folder ? folder : fs::temp_directory_path().string();
  fs::create_directories(path);
  return path;
}

// One server and one home folder serve the whole suite, while each test opens its own window. The
// server's records last from one test to the next, so the names that pages report must differ
// between tests.
class WebWindowFeaturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ =
        new fs::path(fs::temp_directory_path() / ("window-features-" + std::to_string(getpid())));
    fs::create_directories(*root_ / "site");
    // WebKit and the spell checker keep their files under the test's own home.
    fs::create_directories(*root_ / "home" / ".config");
    // Set before GTK starts, because GLib looks these folders up once and keeps the answer. Child
    // processes started later inherit them too.
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "home" / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "home" / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "home" / ".local" / "share").c_str(), 1);
    // The stream is a temporary, so each file is flushed and closed at the end of its statement,
    // before the server starts.
    for (auto& page : kPages) {
      std::ofstream(*root_ / "site" / page.name)
          << "<!doctype html><meta charset=\"utf-8\">" << kReport << page.body;
    }
    server_ = new ServerProcess((*root_ / "site").string(), 1);
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // failure is reported as a test result.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  static void TearDownTestSuite() {
    // The server stops before the folder it serves is removed. The error code overload keeps a
    // file that cannot be deleted from throwing here.
    delete server_;
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  std::shared_ptr<WebWindow> open(const std::string& page, WindowConfig extra = {}) {
    // These fields replace whatever the caller put there; the others, such as find_bar or
    // spelling_languages, pass through. The page may carry a query, as in link.html?plain.
    extra.label = "main";
    extra.url = server_->origin(0) + "/" + page;
    extra.title = "Features " + page;
    extra.inner_size = {800, 500};
    extra.visible = true;
    auto window = WebWindow::create(sink_, extra, {}, {.software_rendering = true});
    EXPECT_TRUE(window.has_value());
    return window ? *window : nullptr;
  }

  static unsigned long xid(WebWindow& window) {
    // The view is only a child widget, while xdotool and import need the X window of its toplevel.
    // That window exists once the toplevel is realized, and only on GDK's X11 backend.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(window.web_view()));
    return GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
  }

  // Real input through XTEST once the window has the focus, as a person's keyboard gives it.
  static void xdotool(WebWindow& window, const std::string& arguments) {
    std::string id = std::to_string(xid(window));
    // The semicolon drops the result of the activation, so the status checked below is that of the
    // input command alone. The arguments pass through a shell: text with spaces must come quoted.
    std::string command =
        "xdotool windowactivate --sync " + id + " >/dev/null 2>&1; xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Let GTK see the events before the next step looks at the result.
    gint64 until = g_get_monotonic_time() + 300 * 1000;
    // The main loop stood still while std::system blocked this thread, so the queued events are
    // handled here.
    run_until([until] { return g_get_monotonic_time() > until; });
  }

  // The view as WebKit paints it.
  static cairo_surface_t* snapshot(WebWindow& window) {
    // The flag is separate from the surface so that a failed snapshot, which leaves a null
    // surface, also ends the wait. The caller owns the surface and must destroy it.
    struct Shot {
      cairo_surface_t* surface = nullptr;
      bool done = false;
    } shot;
    webkit_web_view_get_snapshot(
        window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* shot = static_cast<Shot*>(data);
          shot->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          shot->done = true;
        },
        &shot);
    // The callback is delivered by the main loop, so this wait is also what lets it run.
    EXPECT_TRUE(run_until([&] { return shot.done; }));
    return shot.surface;
  }

  // Pixels of the spelling marks' red within the top `height` rows.
  static int red_pixels(cairo_surface_t* surface, int height) {
    // Cairo requires a flush before the pixels are read directly, so that pending drawing is in
    // them.
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int width = cairo_image_surface_get_width(surface);
    height = std::min(height, cairo_image_surface_get_height(surface));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are found by the stride, which may be larger than width * 4.
        const unsigned char* pixel = data + y * stride + x * 4;  // B, G, R, A
        // Pure red (255, 0, 0) counts. White fails the green and blue limits, black fails the red
        // one, and a grey can never pass because its channels are equal.
        if (pixel[2] > 170 && pixel[1] < 110 && pixel[0] < 110)
          ++count;
      }
    }
    return count;
  }

  // Null stands for not reported yet, which makes this fit to be polled by run_until.
  static bool reported(const std::string& name) { return !server_->report(name).is_null(); }

  NullSink sink_;
  static inline fs::path* root_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
};

TEST_F(WebWindowFeaturesTest, FindBarCountsMatchesStepsThroughThemAndGivesTheKeysBack) {
  WindowConfig config;
  config.find_bar = {.placeholder = "Rechercher dans la page",
                     .previous = "Précédent",
                     .next = "Suivant",
                     .close = "Fermer",
                     .count = "{} sur {}",
                     .no_match = "Aucun résultat"};
  auto window = open("find.html", config);
  ASSERT_TRUE(window);
  // The script stands after the paragraphs, so by now the text is parsed and the key listener is
  // in place.
  ASSERT_TRUE(run_until([] { return reported("find-ready"); }));

  ASSERT_TRUE(window->open_find_bar());
  EXPECT_TRUE(window->find_bar_open());
  // Nothing is clicked first: the letters reach the bar only if opening it took the focus.
  xdotool(*window, "type --delay 50 planning");
  ASSERT_TRUE(run_until([&] { return window->find_bar_count() == "1 sur 3"; }))
      << window->find_bar_count();
  xdotool(*window, "key Return");
  EXPECT_TRUE(run_until([&] { return window->find_bar_count() == "2 sur 3"; }));
  // Two steps back from the second match: to the first, then round the start to the third.
  xdotool(*window, "key shift+Return shift+Return");
  EXPECT_TRUE(run_until([&] { return window->find_bar_count() == "3 sur 3"; }))
      << window->find_bar_count();
  // One step forward from the last match goes round to the first.
  xdotool(*window, "key Return");
  EXPECT_TRUE(run_until([&] { return window->find_bar_count() == "1 sur 3"; }));

  std::string shot = (artefacts() / "find-bar.png").string();
  // This captures the X window, so the bar is in the picture; snapshot() would give the web view
  // alone.
  EXPECT_EQ(std::system(("import -window " + std::to_string(xid(*window)) + " " + shot).c_str()),
            0);

  xdotool(*window, "type --delay 50 xyz");
  EXPECT_TRUE(run_until([&] { return window->find_bar_count() == "Aucun résultat"; }))
      << window->find_bar_count();

  // Escape closes the bar and the page has the keys again.
  xdotool(*window, "key Escape");
  EXPECT_FALSE(window->find_bar_open());
  // The letter k is in neither of the texts typed before, so its report can come only from this
  // key press.
  xdotool(*window, "key k");
  EXPECT_TRUE(run_until([] { return reported("key-k"); }));
}

TEST_F(WebWindowFeaturesTest, AMisspeltWordInATextFieldIsMarked) {
  WindowConfig config;
  // The last entry has no dictionary and must be missing from the list compared below.
  config.spelling_languages = {"fr_FR", "en_US", "xx_YY"};
  auto window = open("spelling.html", config);
  ASSERT_TRUE(window);
  ASSERT_TRUE(run_until([] { return reported("spelling-ready"); }));
  // The dictionaries are loaded once the page has finished loading; only the languages with a
  // dictionary are in use.
  WebKitWebContext* context = webkit_web_view_get_context(window->web_view());
  ASSERT_TRUE(run_until([&] { return webkit_web_context_get_spell_checking_languages(context); }));
  const char* const* languages = webkit_web_context_get_spell_checking_languages(context);
  ASSERT_NE(languages, nullptr);
  std::vector<std::string> in_use(languages,
                                  languages + g_strv_length(const_cast<char**>(languages)));
  EXPECT_EQ(in_use, (std::vector<std::string>{"fr_FR", "en_US"}));

  // Correct French and English words first: nothing is marked.
  xdotool(*window, "mousemove --window " + std::to_string(xid(*window)) +
                       " 300 60 click 1 type --delay 40 'Bonjour le planning of the week '");
  cairo_surface_t* clean = snapshot(*window);
  ASSERT_NE(clean, nullptr);
  // Zero here is the baseline: red found after the next words are typed must come from their
  // marks.
  EXPECT_EQ(red_pixels(clean, 120), 0);
  cairo_surface_destroy(clean);

  // The trailing space ends the last word, so the caret no longer stands in it.
  xdotool(*window, "type --delay 40 'reunoin xqzwvk '");
  int red = 0;
  // Marks may be painted some time after the typing, so each try takes a fresh snapshot. The count
  // lives outside the lambda so that a failure prints the last one.
  EXPECT_TRUE(run_until([&] {
    cairo_surface_t* marked = snapshot(*window);
    red = marked ? red_pixels(marked, 120) : 0;
    if (red > 10)
      cairo_surface_write_to_png(marked, (artefacts() / "spelling-mark.png").c_str());
    if (marked)
      cairo_surface_destroy(marked);
    return red > 10;
  })) << red;
}

TEST_F(WebWindowFeaturesTest, TheLinkContextMenuHasNoDeadEntries) {
  for (bool inspector : {false, true}) {
    SCOPED_TRACE(inspector ? "with the inspector" : "without the inspector");
    WindowConfig config;
    config.web_inspector = inspector;
    // The query makes the reported name differ between rounds; otherwise the first round's record
    // would satisfy the second round's wait before its page had loaded.
    std::string query = inspector ? "?inspector" : "?plain";
    auto window = open("link.html" + query, config);
    ASSERT_TRUE(window);
    ASSERT_TRUE(run_until([&] { return reported("link-ready" + query); }));

    // Connected after the window's own handler, so it sees the menu as it would be shown;
    // it keeps the menu from opening.
    std::vector<WebKitContextMenuAction> actions;
    // Kept apart from the list so that an empty menu still ends the wait and then fails the check
    // for emptiness.
    bool shown = false;
    // The handler is a plain function pointer and cannot capture, so it reaches the locals of this
    // round through this struct.
    struct Seen {
      std::vector<WebKitContextMenuAction>* actions;
      bool* shown;
    } seen{&actions, &shown};
    gulong handler = g_signal_connect(
        window->web_view(), "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) -> gboolean {
          auto* seen = static_cast<Seen*>(data);
          for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
            seen->actions->push_back(
                webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
          }
          *seen->shown = true;
          return TRUE;
        }),
        &seen);
    // The point (100, 50) lies inside the 400 by 200 link, and button 3 is the right one.
    xdotool(*window, "mousemove --window " + std::to_string(xid(*window)) + " 100 50 click 3");
    ASSERT_TRUE(run_until([&] { return shown; }));
    // The handler points at locals of this round, so it must be gone before they are.
    g_signal_handler_disconnect(window->web_view(), handler);

    auto has = [&](WebKitContextMenuAction action) {
      return std::ranges::find(actions, action) != actions.end();
    };
    EXPECT_FALSE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK));
    EXPECT_EQ(has(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), inspector);
    // Fatal, because front() and back() are undefined on an empty vector.
    ASSERT_FALSE(actions.empty());
    EXPECT_NE(actions.front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);  // no leading separator
    EXPECT_NE(actions.back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
  }
}

}  // namespace
}  // namespace toolkit
