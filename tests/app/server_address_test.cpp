/*
 * Checks how the server address is chosen: an acceptable override from ZELVAR_URL wins, and
 * otherwise the production address is used. The rules are tested on plain values, then the
 * environment is changed between calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "program/server_address.h"

namespace zelvar {
namespace {

TEST(ServerAddress, OverrideRules) {
  const std::string production(production_server_address());
  struct Row {
    std::optional<std::string> value;
    std::string expected;
  };
  std::vector<Row> rows = {
      {std::nullopt, production},
      {"http://localhost:3100/", "http://localhost:3100"},
      {"http://localhost:3100", "http://localhost:3100"},
      {"https://example.org/app///", "https://example.org/app"},
      {"HTTP://example.org", production},
      {"ftp://example.org", production},
      {"", production},
      {" http://example.org", production},
      {"htt", production},
      {"httpx", "httpx"},
      {"http:///", "http:"},
      {"https://ex\xC3\xA9.org/", "https://ex\xC3\xA9.org"},
      {"http://bad\xFF", production},       // not valid UTF-8
      {"http://\xED\xA0\x80", production},  // an encoded surrogate
      {"http://\xC0\xAF", production},      // an overlong form
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("(unset)"));
    EXPECT_EQ(server_address_from(row.value), row.expected);
  }
}

// The variable belongs to the whole process, so it is cleared before the first check and again at
// the end.
TEST(ServerAddress, ReadsTheEnvironmentAtEachCall) {
  ::unsetenv("ZELVAR_URL");
  EXPECT_EQ(server_address(), production_server_address());
  ::setenv("ZELVAR_URL", "http://localhost:3100//", 1);
  EXPECT_EQ(server_address(), "http://localhost:3100");
  ::unsetenv("ZELVAR_URL");
  EXPECT_EQ(server_address(), production_server_address());
}

TEST(ServerAddress, ProductionAddressHasNoTrailingSlashOrPath) {
  std::string_view production = production_server_address();
  EXPECT_TRUE(production.starts_with("https://"));
  EXPECT_FALSE(production.ends_with("/"));
  EXPECT_EQ(production.find('/', 8), std::string_view::npos);
}

}  // namespace
}  // namespace zelvar
