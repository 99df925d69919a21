#include <gtest/gtest.h>

#include "bridge/external_links.h"
#include "headless_backend.h"
#include "program/context.h"
#include "program/records.h"
#include "startup.h"
#include "temporary_home.h"
#include "window/main_window.h"

namespace zelvar {
namespace {

using Verdict = NavigationVerdict;

TEST(NavigationFilter, JudgesEachNavigation) {
  const std::string server = "https://app.example:8443";
  struct Case {
    std::string url;
    std::string server;
    Verdict verdict;
    bool new_window = false;
    bool user_gesture = false;
  };
  const Case cases[] = {
      // Built-in pages and "about:" pages stay, whatever the server address.
      {"zelvar://localhost/index.html", server, Verdict::Stay},
      {"ZELVAR://localhost/index.html", server, Verdict::Stay},
      {"about:blank", server, Verdict::Stay},
      {"about:srcdoc", "not a url", Verdict::Stay},
      // Built-in pages over http have one origin; the same host with another scheme or port,
      // or a name under it, is some other server on the loopback.
      {"http://zelvar.localhost/index.html", server, Verdict::Stay},
      {"HTTP://Zelvar.LocalHost:80/index.html", server, Verdict::Stay},
      {"http://zelvar.localhost:8080/", server, Verdict::OpenOutside},
      {"https://zelvar.localhost/", server, Verdict::OpenOutside},
      {"http://other.zelvar.localhost/", server, Verdict::OpenOutside},
      {"http://zelvar.localhost./", server, Verdict::OpenOutside},
      {"ws://zelvar.localhost/", server, Verdict::Drop},
      {"ftp://zelvar.localhost/", server, Verdict::Drop},
      // The server's origin stays, its port written out or not.
      {"https://app.example:8443/dashboard?x=1#y", server, Verdict::Stay},
      {"https://app.example/dashboard", "https://app.example", Verdict::Stay},
      {"https://app.example:443/dashboard", "https://app.example", Verdict::Stay},
      // Another scheme, host or port is another origin.
      {"http://app.example:8443/", server, Verdict::OpenOutside},
      {"https://app.example/", server, Verdict::OpenOutside},
      {"https://other.example/page", server, Verdict::OpenOutside},
      {"mailto:someone@example.org", server, Verdict::OpenOutside},
      {"tel:+33123456789", server, Verdict::OpenOutside},
      {"whatsapp://send?text=hi", server, Verdict::OpenOutside},
      // An unparsable server address matches nothing: every address outside leaves.
      {"https://app.example:8443/dashboard", "not a url", Verdict::OpenOutside},
      {"https://app.example:8443/dashboard", "", Verdict::OpenOutside},
      // Schemes that open_external refuses are cancelled without the opener.
      {"file:///etc/passwd", server, Verdict::Drop},
      {"smb://server/share", server, Verdict::Drop},
      {"data:text/html,hello", server, Verdict::Drop},
      {"javascript:alert(1)", server, Verdict::Drop},
      {"ftp://files.example/", server, Verdict::Drop},
      {"blob:https://other.example/1234", server, Verdict::Drop},
      // Not an address at all.
      {"", server, Verdict::Drop},
      {"no scheme", server, Verdict::Drop},
      // New windows: only a click may send one outside; staying is decided as for any other.
      {"https://other.example/", server, Verdict::Drop, true, false},
      {"mailto:someone@example.org", server, Verdict::Drop, true, false},
      {"https://other.example/", server, Verdict::OpenOutside, true, true},
      {"https://app.example:8443/popup", server, Verdict::Stay, true, false},
      // The top frame's own navigation goes outside with or without a click.
      {"https://other.example/", server, Verdict::OpenOutside, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with server '" + c.server + "'" + (c.new_window ? ", new window" : "") +
                 (c.user_gesture ? ", clicked" : ""));
    toolkit::Navigation navigation{
        .url = c.url, .new_window = c.new_window, .user_gesture = c.user_gesture};
    EXPECT_EQ(judge_navigation(navigation, c.server), c.verdict);
  }
}

// The filter itself, in the program's main window: the opener gets the parser's form of the
// address, and only for the verdict that says so.
TEST(NavigationFilter, HandsOnlyOutsideAddressesToTheOpener) {
  TemporaryHome home;
  setenv("ZELVAR_URL", "http://localhost:3100", 1);
  auto backend = std::make_unique<toolkit::HeadlessBackend>();
  auto* raw = backend.get();
  auto app = build_or_abort(make_builder({.folder = home.root().string()}),
                            make_context(embedded_sources()), std::move(backend), {"zelvar"});
  ASSERT_TRUE(create_main_window(*app).has_value());
  auto& window = *raw->window(kMainWindowLabel);
  EXPECT_EQ(window.config().frames, toolkit::FramePolicy::SameOrigin);

  EXPECT_TRUE(window.would_navigate({.url = "http://localhost:3100/calendar"}));
  EXPECT_FALSE(window.would_navigate({.url = "HTTPS://Other.Example/a b"}));
  EXPECT_FALSE(window.would_navigate({.url = "file:///etc/passwd"}));
  EXPECT_FALSE(window.would_navigate({.url = "mailto:x@example.org", .new_window = true}));
  raw->headless_opener().fail_with = "no application";
  EXPECT_FALSE(window.would_navigate({.url = "tel:+331"}));  // a failed launch still cancels
  unsetenv("ZELVAR_URL");
  std::vector<std::string> opened;
  for (const auto& call : raw->calls()) {
    if (call.starts_with("open "))
      opened.push_back(call);
  }
  EXPECT_EQ(opened,
            (std::vector<std::string>{"open https://other.example/a%20b", "open tel:+331"}));
}

}  // namespace
}  // namespace zelvar
