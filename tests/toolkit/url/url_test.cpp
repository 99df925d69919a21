#include "toolkit/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "wpt_data.h"

namespace {

using nlohmann::json;
using toolkit::url::parse;
using toolkit::url::Url;

// Cases of the conformance data that are known to fail, keyed by input, each with the reason.
// A case that fails and is not listed fails the test; a listed case that passes does too, so
// that the lists stay exact.
const std::map<std::string, std::string> kKnownUrlFailures = {};

// The IDNA rows below need a newer Unicode version than ICU 72's (Unicode 15.0), whose tables
// WebKitGTK reads hosts with as well: the data follows the current IDNA mapping table.
constexpr const char* kCapitalsNowMapped =
    "Unicode 15.1's IDNA table maps these capitals to their lower-case forms (Georgian "
    "U+10A0..U+10C5, U+04C0, U+2132, U+2183) and U+1E9E to U+00DF; Unicode 15.0's disallows the "
    "capitals and maps U+1E9E to \"ss\"";
constexpr const char* kCompatibilityIdeographs =
    "Unicode 15.1's IDNA table maps the CJK compatibility ideographs U+2F868, U+2F874, U+2F91F, "
    "U+2F95F and U+2F9BF to unified ideographs; Unicode 15.0's disallows them";
constexpr const char* kNowIgnored =
    "Unicode 16.0's IDNA table ignores the Hangul fillers (U+115F, U+1160, U+FFA0), U+17B4 and "
    "U+1D175; Unicode 15.0's disallows them";
constexpr const char* kNewerIdeographs =
    "CJK Extension J (U+323B0..U+3347F) is assigned in Unicode 17.0, unassigned in 15.0";

const std::map<std::string, std::string> kKnownIdnaFailures = {
    {"FA\u1E9E.de", kCapitalsNowMapped},
    {"FA\u1E9E.DE", kCapitalsNowMapped},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kCapitalsNowMapped},
    {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kCapitalsNowMapped},
    {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", kCapitalsNowMapped},
    {"\U0001E925\U000E016E.\u1844\u10AE", kCapitalsNowMapped},
    {"\U0001E903\U000E016E.\u1844\u10AE", kCapitalsNowMapped},
    {"\U0001E903.\u1844\u10AE", kCapitalsNowMapped},
    {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", kCapitalsNowMapped},
    {"\U0001E925.\u1844\u10AE", kCapitalsNowMapped},
    {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"\u00DF\u3002\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"SS\u3002\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"Ss\u3002\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"SS.\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"Ss.\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"SS\uFF61\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"Ss\uFF61\U000102F3\u10AC\u0FB8", kCapitalsNowMapped},
    {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kCapitalsNowMapped},
    {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kCapitalsNowMapped},
    {"\u10BA\U000102F8.5\uD7F6\u103A", kCapitalsNowMapped},
    {"\uA846\u3002\u2183\u0FB5\uB1AE-", kCapitalsNowMapped},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kCapitalsNowMapped},
    {"\u2132\u17D2.=\u0338", kCapitalsNowMapped},
    {"\u2132\u17D2.\u2260", kCapitalsNowMapped},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kCapitalsNowMapped},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kCapitalsNowMapped},
    {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", kCapitalsNowMapped},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kCapitalsNowMapped},
    {"\u3002\u3002\u10A3\u226F", kCapitalsNowMapped},
    {"\u3002\u3002\u10A3>\u0338", kCapitalsNowMapped},
    {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kCapitalsNowMapped},
    {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kCapitalsNowMapped},
    {"\u10BA.\u03A3", kCapitalsNowMapped},
    {"\u10BA.\u03C2", kCapitalsNowMapped},
    {"\u10BA.\u03C3", kCapitalsNowMapped},
    {"\u10A1\u755D.<\u0338", kCapitalsNowMapped},
    {"\u10A1\u755D.\u226E", kCapitalsNowMapped},
    {"\u03C2\u10C5\u3002\u075A", kCapitalsNowMapped},
    {"\u03A3\u10C5\u3002\u075A", kCapitalsNowMapped},
    {"\u03A3\u10C5.\u075A", kCapitalsNowMapped},
    {"\U00010A57.\u10A9\u10B5", kCapitalsNowMapped},
    {"\U00010A57.\u10A9\u2D15", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0\u226ESS\u0745", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0\u226ESs\u0745", kCapitalsNowMapped},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kCapitalsNowMapped},
    {"\u10B5.\u06F0<\u0338SS\u0745", kCapitalsNowMapped},
    {"\u10B5.\u06F0\u226ESS\u0745", kCapitalsNowMapped},
    {"\u10B5.\u06F0\u226ESs\u0745", kCapitalsNowMapped},
    {"\u10B5.\u06F0<\u0338Ss\u0745", kCapitalsNowMapped},
    {"\u10B6\u0366.", kCapitalsNowMapped},
    {"\u08BB.\u10A3\U0001E012", kCapitalsNowMapped},
    {"\u650C\uABED.\u1896-\u10B8", kCapitalsNowMapped},
    {"\U0001F0B4\u10AB.\u226E", kCapitalsNowMapped},
    {"\U0001F0B4\u10AB.<\u0338", kCapitalsNowMapped},
    {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kCapitalsNowMapped},
    {"\u10C1\u10B16\u0318\u3002SS\u1B03", kCapitalsNowMapped},
    {"\u10C1\u2D116\u0318\u3002Ss\u1B03", kCapitalsNowMapped},
    {"\u10C1\u10B16\u0318.SS\u1B03", kCapitalsNowMapped},
    {"\u10C1\u2D116\u0318.Ss\u1B03", kCapitalsNowMapped},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCompatibilityIdeographs},
    {"\u06B9\uFF0E\u1873\u115F", kNowIgnored},
    {"\u06B9.\u1873\u115F", kNowIgnored},
    {"\U0001F57C\uFF0E\uFFA0", kNowIgnored},
    {"\U0001F57C.\u1160", kNowIgnored},
    {"\U0001D175\u30029\U0001E008\u4B3A1.", kNowIgnored},
    {"\u17B4.\uCB87-", kNowIgnored},
    {"\u17B4.\u110D\u1170\u11AE-", kNowIgnored},
    {"\U0003293120.\u97F3.\uA8661.", kNewerIdeographs},
    {"\U00032B9A9\uA369\u17D3.ss", kNewerIdeographs},
    {"\U00032B9A9\uA369\u17D3.SS", kNewerIdeographs},
};

std::string describe(const json& entry) {
  std::string text = "input " + entry["input"].dump();
  if (entry.contains("base") && !entry["base"].is_null())
    text += " base " + entry["base"].dump();
  return text;
}

// Compares every component the data gives; returns the differences, empty when all match.
std::vector<std::string> compare_components(const Url& url, const json& expected) {
  const std::vector<std::pair<std::string, std::string>> actual = {
      {"href", url.href()},        {"protocol", url.protocol()}, {"username", url.username},
      {"password", url.password},  {"host", url.host_string()},  {"hostname", url.hostname()},
      {"port", url.port_string()}, {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},        {"origin", url.origin()},
  };
  std::vector<std::string> differences;
  for (const auto& [name, value] : actual) {
    if (!expected.contains(name))
      continue;  // "origin" is given for some cases only
    std::string want = expected[name].get<std::string>();
    if (value != want)
      differences.push_back(name + ": got \"" + value + "\", want \"" + want + "\"");
  }
  return differences;
}

struct Tally {
  int passed = 0;
  int known = 0;
  std::map<std::string, int> known_by_reason;
  std::vector<std::string> unexpected;
  std::vector<std::string> stale;  // listed as known failures but passing

  void record(const std::string& key, const std::map<std::string, std::string>& known_failures,
              const std::string& failure) {
    auto listed = known_failures.find(key);
    if (failure.empty()) {
      ++passed;
      if (listed != known_failures.end())
        stale.push_back(key);
    } else if (listed != known_failures.end()) {
      ++known;
      ++known_by_reason[listed->second];
    } else {
      unexpected.push_back(failure);
    }
  }

  void report(const char* name, size_t total) const {
    std::printf("%s: %d of %zu cases pass (%.1f%%), %d known failures, %zu unexpected\n", name,
                passed, total, 100.0 * passed / double(total), known, unexpected.size());
    for (const auto& [reason, count] : known_by_reason)
      std::printf("  %d known failures: %s\n", count, reason.c_str());
    for (const auto& failure : unexpected)
      ADD_FAILURE() << failure;
    for (const auto& key : stale) {
      ADD_FAILURE() << "known failure now passes, remove it from the list: " << key;
    }
  }
};

TEST(UrlConformance, EveryWptUrlCaseParsesAsBrowsersDo) {
  json data = zelvar::test::load_wpt_json("urltestdata.json");
  Tally tally;
  size_t total = 0;
  for (const json& entry : data) {
    if (entry.is_string())
      continue;  // section comment
    ++total;
    std::string input = entry["input"].get<std::string>();
    std::expected<Url, toolkit::url::ParseError> result;
    if (entry["base"].is_null()) {
      result = parse(input);
    } else {
      result = parse(input, std::string_view(entry["base"].get<std::string>()));
    }
    std::string failure;
    if (entry.value("failure", false)) {
      if (result)
        failure = describe(entry) + ": parsed as " + result->href() + ", want failure";
    } else if (!result) {
      failure = describe(entry) + ": failed with " + std::string(to_string(result.error()));
    } else {
      for (const auto& difference : compare_components(*result, entry)) {
        failure += (failure.empty() ? describe(entry) + ": " : "; ") + difference;
      }
    }
    tally.record(input, kKnownUrlFailures, failure);
  }
  tally.report("urltestdata.json", total);
}

TEST(UrlConformance, EveryWptIdnaCaseHostParsesAsBrowsersDo) {
  json data = zelvar::test::load_wpt_json("IdnaTestV2.json");
  Tally tally;
  size_t total = 0;
  for (const json& entry : data) {
    if (entry.is_string())
      continue;
    std::string input = entry["input"].get<std::string>();
    // The empty host can only be written as part of a URL, where it never reaches the domain
    // parser; browsers' test harness skips this row for the same reason.
    if (input.empty())
      continue;
    ++total;
    auto host = toolkit::url::parse_host(input);
    std::string failure;
    if (entry["output"].is_null()) {
      if (host)
        failure = describe(entry) + ": gave " + *host + ", want failure";
    } else {
      std::string want = entry["output"].get<std::string>();
      if (!host) {
        failure = describe(entry) + ": failed, want " + want;
      } else if (*host != want) {
        failure = describe(entry) + ": gave " + *host + ", want " + want;
      }
    }
    tally.record(input, kKnownIdnaFailures, failure);
  }
  tally.report("IdnaTestV2.json", total);
}

// What the conformance data leaves out (Bidi rows, joiners) or barely touches: each setting of
// UTS #46 that the URL parser uses, one way or the other. nullptr: the host is refused.
TEST(UrlHost, NonAsciiDomainsGoThroughUts46WithTheParsersSettings) {
  struct Case {
    const char* input;
    const char* host;
  };
  const Case cases[] = {
      {"\U0001F6B2.com", "xn--h78h.com"},               // symbols and emoji are valid
      {"fa\u00DF.de", "xn--fa-hia.de"},                 // nontransitional: sharp s is kept
      {"\u00E9_x.com", "xn--_x-9ia.com"},               // UseSTD3ASCIIRules off: "_" is allowed ...
      {"\uFF3F\u00E9.com", "xn--_-bga.com"},            // ... also as mapped from U+FF3F
      {"-\u00E9.com", "xn----bga.com"},                 // CheckHyphens off: leading hyphen ...
      {"\u00E9-.com", "xn----9fa.com"},                 // ... trailing hyphen ...
      {"ab--\u00E9.com", "xn--ab---epa.com"},           // ... and "--" at positions 3 and 4
      {"\u00E9..com", "xn--9ca..com"},                  // VerifyDnsLength off: empty labels
      {"a.\u05D0", "a.xn--4db"},                        // CheckBidi: a right-to-left label
      {"\u05D0a.com", nullptr},                         // CheckBidi: left-to-right end in it
      {"\u0915\u094D\u200D.com", "xn--11b6iy14e.com"},  // CheckJoiners: ZWJ after virama
      {"a\u200Db.com", nullptr},                        // CheckJoiners: ZWJ anywhere else
      {"\u0301a.com", nullptr},                         // leading combining mark
      {"xn--a.\u00E9", nullptr},                        // invalid Punycode label
      {"\u00E9\uFFFD.com", nullptr},                    // disallowed code point
      {"\u00E9\uFF05.com", nullptr},  // U+FF05 maps to '%', a forbidden domain code point
  };
  for (const Case& c : cases) {
    auto host = toolkit::url::parse_host(c.input);
    if (c.host == nullptr) {
      EXPECT_FALSE(host) << c.input << " gave " << host.value_or("");
    } else {
      EXPECT_EQ(host.value_or("(failure)"), c.host) << c.input;
    }
  }

  // VerifyDnsLength off: a label over 63 bytes and a name over 253 bytes.
  std::string long_label;
  for (int i = 0; i < 70; ++i)
    long_label += "\u00E9";
  auto host = toolkit::url::parse_host(long_label + ".com");
  ASSERT_TRUE(host);
  EXPECT_GT(host->find('.'), 63u);
  host = toolkit::url::parse_host(long_label + "." + long_label + "." + long_label + "." +
                                  long_label + ".com");
  ASSERT_TRUE(host);
  EXPECT_GT(host->size(), 253u);
}

// Every host the parser makes from the IDNA data reads back in Unicode as a name that parses to
// the same host again, and Punycode labels that decode cleanly do come back in Unicode.
TEST(UrlDomainToUnicode, EveryWptIdnaHostConvertsBackToItself) {
  json data = zelvar::test::load_wpt_json("IdnaTestV2.json");
  int round_trips = 0, decoded = 0;
  for (const json& entry : data) {
    if (entry.is_string() || entry["input"].get<std::string>().empty())
      continue;
    auto host = toolkit::url::parse_host(entry["input"].get<std::string>());
    if (!host)
      continue;
    std::string unicode = toolkit::url::domain_to_unicode(*host);
    auto back = toolkit::url::parse_host(unicode);
    EXPECT_EQ(back.value_or("(failure)"), *host) << "via " << unicode;
    ++round_trips;
    decoded += unicode != *host;
  }
  std::printf("IdnaTestV2.json: %d hosts back and forth, %d of them shown in Unicode\n",
              round_trips, decoded);
  EXPECT_GT(round_trips, 1000);
  EXPECT_GT(decoded, 500);
}

TEST(UrlDomainToUnicode, PunycodeLabelsReadInUnicodeAndBadOnesStayAsGiven) {
  struct Case {
    const char* host;
    const char* unicode;
  };
  const Case cases[] = {
      {"xn--bcher-kva.example", "b\u00FCcher.example"},
      {"XN--BCHER-KVA.Example", "b\u00FCcher.example"},
      {"xn--fa-hia.de", "fa\u00DF.de"},  // nontransitional: sharp s stays
      {"xn--n3h", "\u2603"},
      {"app.zelvar.app", "app.zelvar.app"},
      {"App.Zelvar.APP.", "app.zelvar.app."},
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "[::1]"},
      // Hyphens and label lengths are not checked, as in ToASCII.
      {"xn----p9j.-a", "-\u1874.-a"},
      // Invalid Punycode, a label that decodes to a mapped code point (U+3253 reads "23"), a
      // Bidi rule break ("a" with Hebrew): the name stays as given.
      {"xn--a.example", "xn--a.example"},
      {"a.b.c.xn--pokxncvks", "a.b.c.xn--pokxncvks"},
      {"xn--a-0hc.xn--4db", "xn--a-0hc.xn--4db"},
      {"xn--", "xn--"},
      // Decodes cleanly, but to a label that starts with "xn--" and is not ASCII, which no
      // longer converts.
      {"xn--xn--a--gua.pt", "xn--xn--a--gua.pt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolkit::url::domain_to_unicode(c.host), c.unicode) << c.host;

  // Punycode packs repeats tightly: 46 bytes in, 120 bytes of UTF-8 out.
  std::string katakana;
  for (int i = 0; i < 40; ++i)
    katakana += "\u30A2";
  std::string host = "xn--cck" + std::string(39, 'a');
  EXPECT_EQ(toolkit::url::parse_host(katakana).value_or(""), host);
  EXPECT_EQ(toolkit::url::domain_to_unicode(host), katakana);
}

Url parsed(std::string_view input) {
  auto url = parse(input);
  EXPECT_TRUE(url) << input;
  return url.value_or(Url{});
}

TEST(UrlOrigin, DefaultPortWrittenOrNotIsTheSameOrigin) {
  EXPECT_TRUE(same_origin(parsed("https://a:443/x"), parsed("https://a/y")));
  EXPECT_TRUE(same_origin(parsed("http://a:80"), parsed("http://a")));
  EXPECT_EQ(parsed("https://a:443").origin(), "https://a");
  EXPECT_FALSE(same_origin(parsed("https://a:8443"), parsed("https://a")));
  EXPECT_FALSE(same_origin(parsed("http://a"), parsed("https://a")));
  EXPECT_FALSE(same_origin(parsed("https://a"), parsed("https://b.a")));
}

TEST(UrlOrigin, OpaqueOriginsSerialiseAsNullAndNeverMatch) {
  for (const char* input : {"mailto:someone@example.org", "data:text/html,<p>hi</p>",
                            "file:///etc/passwd", "blob:data:text/plain,x", "zelvar://local/x"}) {
    Url url = parsed(input);
    EXPECT_EQ(url.origin(), "null") << input;
    EXPECT_FALSE(same_origin(url, url)) << input;
  }
}

TEST(UrlOrigin, BlobUrlHasTheOriginOfItsHttpCreator) {
  Url blob = parsed("blob:https://app.zelvar.app/0b6a3f2e-8d27-4e59-9c1f-4d3b1f6a9e21");
  EXPECT_EQ(blob.origin(), "https://app.zelvar.app");
  EXPECT_TRUE(same_origin(blob, parsed("https://app.zelvar.app/index.html")));
  EXPECT_EQ(parsed("blob:ftp://example.org/x").origin(), "null");
}

TEST(UrlNormalisation, SchemeAndHostAreCanonical) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"HTTPS://X", "https://x/"},
      {"HtTpS://App.Zelvar.APP/Path", "https://app.zelvar.app/Path"},
      {"https://app.zelvar.app./", "https://app.zelvar.app./"},
      {"https://APP.zelvar.app.:443/", "https://app.zelvar.app./"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:3100/", "http://[::1]:3100/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"  https://a/b c\t\n  ", "https://a/b%20c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed(c.input).href(), c.href) << c.input;
  EXPECT_EQ(parsed("HTTPS://X").scheme, "https");
}

TEST(UrlNormalisation, CredentialsBeforeTheHostAreNotTheHost) {
  Url url = parsed("https://app.zelvar.app@evil.example/");
  EXPECT_EQ(url.hostname(), "evil.example");
  EXPECT_EQ(url.username, "app.zelvar.app");
  EXPECT_EQ(url.origin(), "https://evil.example");
  EXPECT_FALSE(same_origin(url, parsed("https://app.zelvar.app/")));
}

TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacter) {
  EXPECT_EQ(parsed("https://a/\xFF\xC3").pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parsed("https://a/?\xE2\x82").search(), "?%EF%BF%BD");
  EXPECT_FALSE(parse("https://a\xFF/"));  // U+FFFD is not allowed in a domain
}

TEST(UrlParse, ErrorsSayWhatWentWrong) {
  EXPECT_EQ(parse("no-scheme").error(), toolkit::url::ParseError::missing_scheme);
  EXPECT_EQ(parse("https://").error(), toolkit::url::ParseError::missing_host);
  EXPECT_EQ(parse("https://a:99999/").error(), toolkit::url::ParseError::invalid_port);
  EXPECT_EQ(parse("https://a b/").error(), toolkit::url::ParseError::invalid_host);
  EXPECT_EQ(parse("x", std::string_view("not a base")).error(),
            toolkit::url::ParseError::invalid_base);
  EXPECT_EQ(parse("../c?q", std::string_view("https://h/a/b/")).value().href(), "https://h/a/c?q");
}

}  // namespace
