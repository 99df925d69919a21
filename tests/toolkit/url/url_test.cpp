#include "toolkit/url.h"

#include <gtest/gtest.h>

#include <idn2.h>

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
// that the list stays exact.
const std::map<std::string, std::string> kKnownUrlFailures = {
    // libidn2 checks labels against IDNA2008, which disallows symbols such as U+2603 SNOWMAN;
    // UTS #46, which browsers use, accepts them ("xn--n3h").
    {"https://%e2%98%83", "IDNA2008 disallows U+2603"},
    {"ftp://%e2%98%83", "IDNA2008 disallows U+2603"},
};

// IDNA rows fail for a handful of reasons that all come from libidn2 2.3.3: it applies IDNA2008
// (RFC 5891) rules after its UTS #46 mapping step, while browsers apply UTS #46 alone. A row is
// a known failure when the host parser fails it and libidn2 on its own rejects one of the
// row's labels with one of these errors.
const std::map<int, std::string> kKnownIdnaFailureKinds = {
    {IDN2_DISALLOWED,
     "IDNA2008 disallows symbols, punctuation and emoji (U+2615, U+2260, U+00A1, ...) that "
     "UTS #46 accepts"},
    {IDN2_2HYPHEN,
     "IDNA2008 forbids \"--\" at positions 3 and 4 of a label with non-ASCII characters; "
     "the URL parser runs UTS #46 with CheckHyphens=false (ASCII labels bypass libidn2)"},
    {IDN2_HYPHEN_STARTEND,
     "IDNA2008 forbids a leading or trailing hyphen in a label with non-ASCII characters; "
     "CheckHyphens=false allows it"},
    {IDN2_PUNYCODE_BIG_OUTPUT,
     "libidn2 refuses labels longer than 63 bytes; the URL parser sets VerifyDnsLength=false"},
    {IDN2_UNASSIGNED, "code points assigned after the Unicode version of libidn2's tables"},
};

// The labels of a domain, split on '.' and the three full stops UTS #46 maps to it.
std::vector<std::string> domain_labels(std::string domain) {
  for (const char* stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    for (size_t at; (at = domain.find(stop)) != std::string::npos;)
      domain.replace(at, 3, 1, '.');
  }
  std::vector<std::string> labels;
  size_t start = 0;
  for (size_t dot; (dot = domain.find('.', start)) != std::string::npos; start = dot + 1) {
    labels.push_back(domain.substr(start, dot - start));
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// The first libidn2 error among the labels of `domain` that has a known reason, or 0.
int known_libidn2_rejection(const std::string& domain) {
  for (const std::string& label : domain_labels(domain)) {
    char* output = nullptr;
    int rc = idn2_to_ascii_8z(label.c_str(), &output, IDN2_NONTRANSITIONAL);
    std::free(output);
    if (kKnownIdnaFailureKinds.contains(rc))
      return rc;
  }
  return 0;
}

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
  std::vector<std::string> unexpected;
  std::vector<std::string> stale;  // listed as known failures but passing

  void record(const std::string& key, const std::map<std::string, std::string>& known_failures,
              const std::string& failure) {
    bool listed = known_failures.contains(key);
    if (failure.empty()) {
      ++passed;
      if (listed)
        stale.push_back(key);
    } else if (listed) {
      ++known;
    } else {
      unexpected.push_back(failure);
    }
  }

  void report(const char* name, size_t total) const {
    std::printf("%s: %d of %zu cases pass (%.1f%%), %d known failures, %zu unexpected\n", name,
                passed, total, 100.0 * passed / double(total), known, unexpected.size());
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
  int passed = 0;
  size_t total = 0;
  std::map<int, int> known_by_kind;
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
    if (failure.empty()) {
      ++passed;
    } else if (int kind = host ? 0 : known_libidn2_rejection(input); kind != 0) {
      ++known_by_kind[kind];
    } else {
      ADD_FAILURE() << failure;
    }
  }
  std::printf("IdnaTestV2.json: %d of %zu cases pass (%.1f%%)\n", passed, total,
              100.0 * passed / double(total));
  for (const auto& [kind, count] : known_by_kind) {
    std::printf("  %d known failures: %s: %s\n", count, idn2_strerror_name(kind),
                kKnownIdnaFailureKinds.at(kind).c_str());
  }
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
