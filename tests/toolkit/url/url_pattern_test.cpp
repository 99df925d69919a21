#include "toolkit/url_pattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "wpt_data.h"

namespace {

using nlohmann::json;
using toolkit::url::UrlPattern;
using toolkit::url::UrlPatternComponent;
using toolkit::url::UrlPatternComponentResult;
using toolkit::url::UrlPatternInit;
using toolkit::url::UrlPatternOptions;
using toolkit::url::UrlPatternResult;

constexpr std::array<const char*, 8> kComponents = {"protocol", "username", "password", "hostname",
                                                    "port",     "pathname", "search",   "hash"};

// Cases of urlpatterntestdata.json known to fail, keyed by the JSON of their "pattern" and
// "inputs", with the reason. A failing case not listed here fails the test, and so does a
// listed case that passes.
const std::map<std::string, std::string> kKnownFailures = {};

std::optional<std::string>* init_field(UrlPatternInit& init, const std::string& key) {
  if (key == "protocol")
    return &init.protocol;
  if (key == "username")
    return &init.username;
  if (key == "password")
    return &init.password;
  if (key == "hostname")
    return &init.hostname;
  if (key == "port")
    return &init.port;
  if (key == "pathname")
    return &init.pathname;
  if (key == "search")
    return &init.search;
  if (key == "hash")
    return &init.hash;
  if (key == "baseURL")
    return &init.base_url;
  return nullptr;
}

UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  for (const auto& [key, value] : object.items()) {
    if (auto* field = init_field(init, key))
      *field = value.get<std::string>();
  }
  return init;
}

const UrlPatternComponent& component_of(const UrlPattern& pattern, std::string_view name) {
  const std::array<const UrlPatternComponent*, 8> all = {
      &pattern.protocol, &pattern.username, &pattern.password, &pattern.hostname,
      &pattern.port,     &pattern.pathname, &pattern.search,   &pattern.hash};
  for (size_t i = 0; i < kComponents.size(); ++i) {
    if (name == kComponents[i])
      return *all[i];
  }
  return pattern.protocol;
}

const UrlPatternComponentResult& component_of(const UrlPatternResult& result,
                                              std::string_view name) {
  const std::array<const UrlPatternComponentResult*, 8> all = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  for (size_t i = 0; i < kComponents.size(); ++i) {
    if (name == kComponents[i])
      return *all[i];
  }
  return result.protocol;
}

// The JavaScript constructor's argument lists, as calls of the C++ API. Lists that JavaScript
// rejects by type (a dictionary with a base URL string, options before the base URL) have no
// C++ equivalent: the overloads rule them out at compile time.
std::optional<std::expected<UrlPattern, toolkit::Error>> construct(const json& args) {
  if (args.empty())
    return toolkit::url::create_url_pattern(UrlPatternInit{});
  UrlPatternOptions options;
  const json& last = args.back();
  bool has_options = args.size() > 1 && last.is_object();
  if (has_options)
    options.ignore_case = last.value("ignoreCase", false);
  size_t positional = args.size() - (has_options ? 1 : 0);
  if (args[0].is_object()) {
    if (positional != 1)
      return std::nullopt;
    return toolkit::url::create_url_pattern(to_init(args[0]), options);
  }
  std::string input = args[0].get<std::string>();
  if (positional == 1)
    return toolkit::url::create_url_pattern(input, std::nullopt, options);
  if (positional == 2 && args[1].is_string()) {
    return toolkit::url::create_url_pattern(input, args[1].get<std::string>(), options);
  }
  return std::nullopt;
}

// The same for exec(): a dictionary with a base URL string has no C++ equivalent.
std::optional<std::optional<UrlPatternResult>> run_exec(const UrlPattern& pattern,
                                                        const json& inputs) {
  if (inputs.empty())
    return toolkit::url::exec(pattern, UrlPatternInit{});
  if (inputs[0].is_object()) {
    if (inputs.size() != 1)
      return std::nullopt;
    return toolkit::url::exec(pattern, to_init(inputs[0]));
  }
  std::string url = inputs[0].get<std::string>();
  if (inputs.size() == 1)
    return toolkit::url::exec(pattern, url);
  return toolkit::url::exec(pattern, url, inputs[1].get<std::string>());
}

bool lists(const json& entry, const char* key, std::string_view component) {
  if (!entry.contains(key))
    return false;
  for (const json& item : entry[key]) {
    if (item == component)
      return true;
  }
  return false;
}

// The pattern string a component should have when the data does not say: what the
// dictionary gave, '*' when an earlier component was given, else the base URL's component.
std::string expected_pattern_string(const json& entry, const std::string& component) {
  if (entry.contains("expected_obj") && entry["expected_obj"].contains(component)) {
    return entry["expected_obj"][component].get<std::string>();
  }
  const json& args = entry["pattern"];
  if (lists(entry, "exactly_empty_components", component))
    return "";
  const json first = args.empty() ? json::object() : args[0];
  if (first.is_object() && first.contains(component) && first[component] != "") {
    return first[component].get<std::string>();
  }
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (first.is_object()) {
    for (const std::string& earlier : kEarlier.at(component)) {
      if (first.contains(earlier))
        return "*";
    }
  }
  std::optional<std::string> base;
  if (first.is_object() && first.contains("baseURL"))
    base = first["baseURL"].get<std::string>();
  if (!first.is_object() && args.size() > 1 && args[1].is_string())
    base = args[1];
  if (base && component != "username" && component != "password") {
    auto url = toolkit::url::parse(*base);
    if (!url)
      return "<unparsable base>";
    if (component == "protocol")
      return url->scheme;
    if (component == "hostname")
      return url->hostname();
    if (component == "port")
      return url->port_string();
    if (component == "pathname")
      return url->pathname();
    if (component == "search")
      return url->query.value_or("");
    if (component == "hash")
      return url->fragment.value_or("");
  }
  return "*";
}

std::string compare_result(const json& entry, const UrlPatternResult& result) {
  const json& expected_match = entry["expected_match"];
  std::string differences;
  for (const char* component : kComponents) {
    json expected;
    if (expected_match.contains(component)) {
      expected = expected_match[component];
    } else {
      expected = {{"input", ""}, {"groups", json::object()}};
      if (!lists(entry, "exactly_empty_components", component))
        expected["groups"]["0"] = "";
    }
    const UrlPatternComponentResult& actual = component_of(result, component);
    json actual_groups = json::object();
    for (const auto& [name, value] : actual.groups) {
      actual_groups[name] = value ? json(*value) : json(nullptr);
    }
    if (actual.input != expected["input"] || actual_groups != expected["groups"]) {
      differences += std::string(" ") + component + ": got " + actual.input + " " +
                     actual_groups.dump() + ", want " + expected["input"].get<std::string>() + " " +
                     expected["groups"].dump() + ";";
    }
  }
  return differences;
}

// Runs one case; returns "" when it passes, "n/a" when its arguments cannot be written in C++,
// else what went wrong.
std::string run_case(const json& entry) {
  auto pattern = construct(entry["pattern"]);
  if (!pattern)
    return "n/a";
  bool want_error = entry.value("expected_obj", json()) == "error";
  if (want_error)
    return *pattern ? "constructed, want error" : "";
  if (!*pattern)
    return "construction failed: " + pattern->error().message;
  std::string failure;
  for (const char* component : kComponents) {
    std::string want = expected_pattern_string(entry, component);
    const std::string& got = component_of(**pattern, component).pattern;
    if (got != want)
      failure += std::string(" ") + component + " \"" + got + "\" want \"" + want + "\";";
  }
  if (!failure.empty())
    return "pattern strings:" + failure;
  if (!entry.contains("inputs"))
    return "";
  if (entry["expected_match"] == "error")
    return "n/a";
  auto result = run_exec(**pattern, entry["inputs"]);
  if (!result)
    return "n/a";
  bool want_match = entry["expected_match"].is_object();
  if (result->has_value() != want_match) {
    return want_match ? "no match, want one" : "matched, want no match";
  }
  if (!want_match)
    return "";
  std::string differences = compare_result(entry, **result);
  return differences.empty() ? "" : "result:" + differences;
}

TEST(UrlPatternConformance, EveryWptCaseBehavesAsBrowsersDo) {
  json data = zelvar::test::load_wpt_json("urlpatterntestdata.json");
  int passed = 0, known = 0, not_applicable = 0;
  std::vector<std::string> stale;
  for (const json& entry : data) {
    std::string key = entry["pattern"].dump() + " " + entry.value("inputs", json()).dump();
    std::string failure = run_case(entry);
    bool listed = kKnownFailures.contains(key);
    if (failure == "n/a") {
      ++not_applicable;
    } else if (failure.empty()) {
      ++passed;
      if (listed)
        stale.push_back(key);
    } else if (listed) {
      ++known;
    } else {
      ADD_FAILURE() << key << ":" << failure;
    }
  }
  size_t total = data.size() - not_applicable;
  std::printf(
      "urlpatterntestdata.json: %d of %zu cases pass (%.1f%%), %d known failures, %d cases "
      "not expressible in C++\n",
      passed, total, 100.0 * passed / double(total), known, not_applicable);
  for (const auto& key : stale)
    ADD_FAILURE() << "known failure now passes: " << key;
}

// Address patterns of the permission configuration: what each one must and must not allow.
struct RemotePatternCase {
  const char* pattern;
  std::vector<const char*> allowed;
  std::vector<const char*> denied;
};

TEST(RemotePattern, AllowsExactlyTheConfiguredOrigins) {
  const RemotePatternCase cases[] = {
      {"https://app.zelvar.app/*",
       {"https://app.zelvar.app/", "https://app.zelvar.app/a/b?x=1#frag", "https://app.zelvar.app",
        "https://APP.zelvar.app:443/index.html", "https://user:secret@app.zelvar.app/"},
       {"http://app.zelvar.app/", "https://app.zelvar.app:8443/", "https://x.app.zelvar.app/",
        "https://app.zelvar.app.evil.example/", "https://app.zelvar.app@evil.example/",
        "wss://app.zelvar.app/", "not a url"}},
      {"http://localhost:3100/*",
       {"http://localhost:3100/", "http://localhost:3100/sub/path?q#h", "http://LOCALHOST:3100"},
       {"http://localhost:3101/", "https://localhost:3100/", "http://127.0.0.1:3100/",
        "http://localhost/"}},
      // The completion rule: no path, "/" or no query / fragment mean "any".
      {"https://app.zelvar.app",
       {"https://app.zelvar.app/", "https://app.zelvar.app/deep/page?q=1#top"},
       {"https://app.zelvar.app:444/"}},
      {"https://app.zelvar.app/", {"https://app.zelvar.app/anything?at=all#really"}, {}},
      {"https://app.zelvar.app/docs/*",
       {"https://app.zelvar.app/docs/", "https://app.zelvar.app/docs/a/b?v=2#s"},
       {"https://app.zelvar.app/", "https://app.zelvar.app/docsx"}},
      {"https://app.zelvar.app/page?mode=edit",
       {"https://app.zelvar.app/page?mode=edit", "https://app.zelvar.app/page?mode=edit#x"},
       {"https://app.zelvar.app/page?mode=view", "https://app.zelvar.app/page"}},
      {"HTTPS://APP.ZELVAR.APP/*", {"https://app.zelvar.app/x"}, {"http://app.zelvar.app/x"}},
      {"https://app.zelvar.app:443/*",
       {"https://app.zelvar.app/x"},
       {"https://app.zelvar.app:8443/"}},
  };
  for (const RemotePatternCase& c : cases) {
    auto pattern = toolkit::url::parse_remote_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    for (const char* url : c.allowed) {
      EXPECT_TRUE(toolkit::url::test(*pattern, url)) << c.pattern << " should allow " << url;
    }
    for (const char* url : c.denied) {
      EXPECT_FALSE(toolkit::url::test(*pattern, url)) << c.pattern << " should deny " << url;
    }
  }
}

TEST(RemotePattern, RejectsPatternsThatNameNoOrigin) {
  for (const char* pattern : {"/relative/*", "app.zelvar.app/*", "https://app.zelvar.app/(",
                              "https://app.zelvar.app/:id(\\m)"}) {
    EXPECT_FALSE(toolkit::url::parse_remote_pattern(pattern)) << pattern;
  }
}

TEST(UrlPatternExec, ReportsNamedAndUnnamedGroups) {
  auto pattern = toolkit::url::create_url_pattern("https://:sub.example.org/items/:id(\\d+)/*");
  ASSERT_TRUE(pattern);
  auto result = toolkit::url::exec(*pattern, "https://shop.example.org/items/42/photos/1");
  ASSERT_TRUE(result);
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(result->hostname.groups, (Groups{{"sub", "shop"}}));
  EXPECT_EQ(result->pathname.groups, (Groups{{"id", "42"}, {"0", "photos/1"}}));
  EXPECT_FALSE(toolkit::url::test(*pattern, "https://shop.example.org/items/x/y"));
  EXPECT_TRUE(toolkit::url::has_regexp_groups(*pattern));
}

}  // namespace

// Matching must not recurse per character of the address: a page of the server's origin with a
// 40,000-character fragment, query or path once crashed the next bridge call.
TEST(UrlPatternSafety, LongAddressesMatchWithoutRecursion) {
  auto grant = toolkit::url::parse_remote_pattern("https://app.zelvar.app");
  ASSERT_TRUE(grant) << grant.error().message;
  auto groups = toolkit::url::create_url_pattern(UrlPatternInit{.protocol = "https",
                                                                .hostname = "app.zelvar.app",
                                                                .pathname = "/:section/*",
                                                                .search = "q=:q",
                                                                .hash = "*"});
  ASSERT_TRUE(groups) << groups.error().message;
  auto any_case = toolkit::url::create_url_pattern("https://app.zelvar.app/Docs/(.*)", std::nullopt,
                                                   {.ignore_case = true});
  ASSERT_TRUE(any_case) << any_case.error().message;
  for (size_t length : {size_t(40'000), size_t(1'000'000)}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'a');
    const std::string segments = [&] {
      std::string s;
      while (s.size() < length)
        s += "/a";
      return s;
    }();
    for (const std::string& url :
         {"https://app.zelvar.app/#" + text, "https://app.zelvar.app/?" + text,
          "https://app.zelvar.app/" + text, "https://app.zelvar.app" + segments}) {
      EXPECT_TRUE(toolkit::url::test(*grant, url)) << url.substr(0, 30);
      EXPECT_FALSE(toolkit::url::test(*grant, "https://other.example/" + url.substr(23)));
    }
    auto result = toolkit::url::exec(
        *groups, "https://app.zelvar.app/" + text + segments + "?q=" + text + "#" + text);
    ASSERT_TRUE(result);
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(result->pathname.groups, (Groups{{"section", text}, {"0", segments.substr(1)}}));
    EXPECT_EQ(result->search.groups, (Groups{{"q", text}}));
    EXPECT_EQ(result->hash.groups, (Groups{{"0", text}}));
    EXPECT_TRUE(toolkit::url::test(*any_case, "https://app.zelvar.app/DOCS/" + text));
    EXPECT_FALSE(toolkit::url::test(*any_case, "https://app.zelvar.app/Doc/" + text));
  }
}

// Patterns whose backtracking doubled with every character of the input, or whose construction
// took minutes, run in time linear in their input. The inputs are long enough that exponential
// matching would not end within the test's timeout.
TEST(UrlPatternSafety, NestedRepetitionsRunInLinearTime) {
  const std::string digits(100'000, '7');
  auto group_then_bracket = toolkit::url::create_url_pattern(UrlPatternInit{.pathname = ":n+]"});
  ASSERT_TRUE(group_then_bracket) << group_then_bracket.error().message;
  EXPECT_FALSE(toolkit::url::test(*group_then_bracket, "data:" + digits));
  auto matched = toolkit::url::exec(*group_then_bracket, "data:" + digits + "]");
  ASSERT_TRUE(matched);
  EXPECT_EQ(matched->pathname.groups.at(0).second, digits);

  const std::string as(100'000, 'a');
  for (const char* pathname : {"/((?:a*)*b)", "/((?:a|a)*b)", "/((?:a+)+)b", "/*******b"}) {
    SCOPED_TRACE(pathname);
    auto pattern = toolkit::url::create_url_pattern(UrlPatternInit{.pathname = pathname});
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_FALSE(toolkit::url::test(*pattern, UrlPatternInit{.pathname = "/" + as}));
    EXPECT_TRUE(toolkit::url::test(*pattern, UrlPatternInit{.pathname = "/" + as + "b"}));
  }

  // Construction matches the protocol pattern against the special schemes: with 16 or 32
  // wildcards that took minutes.
  for (size_t wildcards : {16, 32}) {
    SCOPED_TRACE(wildcards);
    auto pattern = toolkit::url::create_url_pattern(std::string(wildcards, '*') + "x://h/");
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_TRUE(toolkit::url::test(
        *pattern, UrlPatternInit{.protocol = as + "x", .hostname = "h", .pathname = "/"}));
    EXPECT_FALSE(toolkit::url::test(
        *pattern, UrlPatternInit{.protocol = as + "y", .hostname = "h", .pathname = "/"}));
  }
}

// What the linear-time engine cannot match with JavaScript's meaning is refused when the pattern
// is created, with an error that says why.
TEST(UrlPatternSafety, RefusesExpressionsItCannotMatchFaithfully) {
  const std::pair<const char*, const char*> cases[] = {
      {"/((?=a)a)", "lookahead and lookbehind are not supported"},
      {"/((?!a).)", "lookahead and lookbehind are not supported"},
      {"/((?<=a)b)", "lookahead and lookbehind are not supported"},
      {"/:a/(\\1)", "backreferences are not supported"},
      {"/(\\k<a>)", "backreferences are not supported"},
      {"/((?<a>x))", "named groups are not supported"},
      {"/([ab--c])", "invalid class set operation"},
      {"/([\\p{L}--a])", "Unicode properties in class set operations are not supported"},
      {"/([[[[[[[[[[[[[[[[[[a]]]]]]]]]]]]]]]]]])", "classes nested too deeply"},
      {"/(\\m)", "invalid escape '\\m'"},
      {"/(a{)", "lone '{'"},
      {"/([|])", "'|' must be escaped in a class"},
      {"/(\\uD800)", "lone surrogates are not supported"},
      {"/(\\p{Script_Extensions=Latn})", "Unicode property 'Script_Extensions' is not supported"},
      {"/(a{1001})", "invalid repetition size"},
  };
  for (const auto& [pathname, why] : cases) {
    SCOPED_TRACE(pathname);
    auto pattern = toolkit::url::create_url_pattern(UrlPatternInit{.pathname = pathname});
    ASSERT_FALSE(pattern);
    EXPECT_THAT(pattern.error().message, ::testing::HasSubstr(why));
  }
  // With ignoreCase JavaScript folds the operands of a set operation first; not reproduced.
  auto folded = toolkit::url::create_url_pattern(UrlPatternInit{.pathname = "/([\\w--\\d])"},
                                                 {.ignore_case = true});
  ASSERT_FALSE(folded);
  EXPECT_THAT(folded.error().message, ::testing::HasSubstr("not supported with ignoreCase"));
}

// Expressions are rewritten for the engine; what JavaScript's syntax means must survive.
TEST(UrlPatternSafety, ExpressionsKeepTheirJavaScriptMeaning) {
  struct Row {
    const char* pathname;
    const char* input;
    bool ignore_case;
    bool matches;
  };
  const Row rows[] = {
      {"/([^]+)", "/a/b", false, true},  // "[^]" is any character
      {"/(a[]|b)", "/b", false, true},   // "[]" is none
      {"/(a[]|b)", "/a", false, false},
      {"/(\\x41\\u0042\\u{43}\\cZ?)", "/ABC", false, true},
      {"/(\\p{Lu}+)", "/ABC", false, true},
      {"/(\\p{Lu}+)", "/abc", false, false},
      {"/(\\p{Script=Latin}+)", "/abc", false, true},
      {"/([\\-\\w]+\\b)", "/a-b_c", false, true},
      {"/(abc)", "/ABC", false, false},
      {"/(abc)", "/ABC", true, true},
      {"/((?i:abc)d)", "/ABCd", false, true},
      {"/((?i:abc)d)", "/ABCD", false, false},
      {"/([\\w--\\d]+)", "/ab_", false, true},  // class set operations
      {"/([\\w--\\d]+)", "/a1", false, false},
      {"/([[a-z]&&[^aeiou]]+)", "/xyz", false, true},
      {"/([[a-z]&&[^aeiou]]+)", "/bad", false, false},
      {"/([^[a-c][x]]+)", "/yz", false, true},
      {"/([^[a-c][x]]+)", "/yx", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pathname) + " " + row.input);
    auto pattern = toolkit::url::create_url_pattern(UrlPatternInit{.pathname = row.pathname},
                                                    {.ignore_case = row.ignore_case});
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(toolkit::url::test(*pattern, UrlPatternInit{.pathname = row.input}), row.matches);
  }
}
