/*
 * Follows a page's call to the program through its text stages: the JSON is parsed into a call,
 * the address it gives is reduced to an origin and compared with that of the page the window
 * holds, and the answer is encoded as JSON. The other tests cover the local scheme, which serves
 * Brotli-compressed assets from a table by path, and the making of window addresses. The functions
 * are called directly with strings and tables, so no window or web view is needed.
 */
#include <gtest/gtest.h>

#include "brotli_text.h"
#include "local_scheme.h"
#include "page_bridge.h"

namespace toolkit {
namespace {

using nlohmann::json;

TEST(BridgeCall, ReadsWellFormedCallsAndRefusesEverythingElse) {
  auto call = parse_bridge_call(
      R"({"page":"https://app.example/x?y#z","command":"set_unread","args":{"count":3}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "set_unread");
  EXPECT_EQ(call->args, json({{"count", 3}}));
  EXPECT_EQ(call->page_url, "https://app.example/x?y#z");

  auto without_args = parse_bridge_call(R"({"page":"https://app.example/","command":"x"})");
  ASSERT_TRUE(without_args.has_value());
  // Missing arguments become an empty object and not null, so a command can look up keys either
  // way.
  EXPECT_EQ(without_args->args, json::object());

  struct Case {
    const char* text;
    const char* error;
  };
  // A truncated object and a broken UTF-8 byte count as bad JSON. A field of the wrong type is
  // treated like a missing one, and so is an empty command name.
  const Case refused[] = {
      {"", "invalid page call: not a JSON object"},
      {"[1]", "invalid page call: not a JSON object"},
      {R"({"page":"https://a/","command":"x")", "invalid page call: not a JSON object"},
      {"{\"page\":\"\xff\",\"command\":\"x\"}", "invalid page call: not a JSON object"},
      {R"({"command":"x"})", "invalid page call: no page address"},
      {R"({"page":1,"command":"x"})", "invalid page call: no page address"},
      {R"({"page":"https://a/"})", "invalid page call: no command name"},
      {R"({"page":"https://a/","command":""})", "invalid page call: no command name"},
      {R"({"page":"https://a/","command":["x"]})", "invalid page call: no command name"},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto result = parse_bridge_call(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(BridgeCall, RefusesDeepNestingButNotBracketsInsideStrings) {
  // The brackets are balanced and the JSON is well formed, so only its depth can be the reason for
  // refusal.
  std::string deep = R"({"page":"https://a/","command":"x","args":)" + std::string(5000, '[') +
                     std::string(5000, ']') + "}";
  auto refused = parse_bridge_call(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid page call: arguments nest too deeply");

  // The text starts with a backslash and a quote, both escaped in the JSON. A depth count that
  // took that quote for the end of the string would go on to count the 500 brackets and refuse the
  // call.
  std::string text = "\\\"" + std::string(500, '[');
  auto accepted = parse_bridge_call(
      json({{"page", "https://a/"}, {"command", "x"}, {"args", {{"text", text}}}}).dump());
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->args["text"], text);
}

TEST(BridgeOrigin, ComparesTheCallersOriginWithTheCommittedOne) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // The default port is dropped, so ":443" on https equals no port, while 3100 is kept. The
  // program's own scheme has an origin because its name is passed in; addresses without a usable
  // host give an empty string.
  const Case cases[] = {
      {"https://app.example/a/b?c#d", "https://app.example"},
      {"https://app.example:443/", "https://app.example"},
      {"http://127.0.0.1:3100/x", "http://127.0.0.1:3100"},
      {"zelvar://localhost/index.html", "zelvar://localhost"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"file:///etc/passwd", ""},
      {"not an address", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(page_origin(c.url, "zelvar"), c.origin);
  }

  BridgeCall call{.command = "x", .page_url = "http://127.0.0.1:3100/moved?x#y"};
  EXPECT_TRUE(check_call_origin(call, "http://127.0.0.1:3100", "zelvar").has_value());
  // These differ from the caller by port, by host name and by having no origin. Hosts are compared
  // as text, so "localhost" does not equal 127.0.0.1.
  for (auto committed : {"http://127.0.0.1:3101", "http://localhost:3100", ""}) {
    SCOPED_TRACE(committed);
    auto refused = check_call_origin(call, committed, "zelvar");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "the calling page is no longer shown in this window");
  }
  BridgeCall blank{.command = "x", .page_url = "about:blank"};
  // Both origins are empty here, and the call is still refused. If empty matched empty, one page
  // without an origin could pass for another.
  EXPECT_FALSE(check_call_origin(blank, "", "zelvar").has_value());
}

TEST(BridgeAnswer, AlwaysEncodesEvenTextThatIsNotUtf8) {
  EXPECT_EQ(encode_bridge_answer(true, nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_bridge_answer(false, "adresse refusée"),
            R"({"ok":false,"value":"adresse refusée"})");
  // The length is given because the text holds a NUL, where a plain literal would end. The broken
  // byte becomes U+FFFD and the NUL becomes an escape.
  EXPECT_EQ(encode_bridge_answer(false, std::string("a\xff\0b", 4)),
            "{\"ok\":false,\"value\":\"a\xef\xbf\xbd\\u0000b\"}");
}

TEST(LocalScheme, ServesAssetsByExactPathOnLocalhostOnly) {
  static const auto page = brotli_compress("<p>é</p>");
  static const auto script = brotli_compress("1;");
  AssetTable assets({{"/index.html", page}, {"/app.js", script}});

  auto index = answer_local_request(assets, "localhost", "zelvar://localhost/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.body, "<p>é</p>");
  auto with_query =
      answer_local_request(assets, "localhost", "zelvar://localhost/index.html?x=1#top");
  EXPECT_EQ(with_query.status, 200);
  EXPECT_EQ(answer_local_request(assets, "localhost", "zelvar://localhost/app.js").content_type,
            "text/javascript; charset=utf-8");

  // Paths must match exactly: "/" does not fall back to the index and a trailing slash is a miss.
  // Another host, an added port or an address without a host is answered with 404 too.
  for (auto uri : {"zelvar://localhost/", "zelvar://localhost/missing.html",
                   "zelvar://localhost/index.html/", "zelvar://other/index.html",
                   "zelvar://localhost:8080/index.html", "zelvar:index.html", ""}) {
    SCOPED_TRACE(uri);
    auto missing = answer_local_request(assets, "localhost", uri);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
  }
}

TEST(LocalScheme, WindowAddressesPutAssetPathsOnTheLocalScheme) {
  EXPECT_EQ(window_address("index.html", "zelvar", "localhost"), "zelvar://localhost/index.html");
  EXPECT_EQ(window_address("/index.html", "zelvar", "localhost"), "zelvar://localhost/index.html");
  EXPECT_EQ(window_address("https://app.example/dashboard", "zelvar", "localhost"),
            "https://app.example/dashboard");
  // An address with no path gains the "/" of its normal form.
  EXPECT_EQ(window_address("http://127.0.0.1:3100", "zelvar", "localhost"),
            "http://127.0.0.1:3100/");
}

}  // namespace
}  // namespace toolkit
