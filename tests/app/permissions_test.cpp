#include <gtest/gtest.h>

#include "program/context.h"
#include "program/server_address.h"
#include "toolkit/app.h"
#include "toolkit/url.h"

namespace zelvar {
namespace {

// The program's own grants, judged as the bridge judges every call.
TEST(Permissions, GrantsByCommandWindowAndOrigin) {
  auto context = make_context(embedded_sources()).value();
  auto checker = toolkit::PermissionChecker::create(context.capabilities, kLocalScheme);
  ASSERT_TRUE(checker);

  // "@" stands for the production host (the build's server address).
  const std::string host = *toolkit::url::parse(production_server_address())->host;
  auto at = [&host](std::string text) {
    if (auto i = text.find('@'); i != std::string::npos && text[i + 1] != 'e') {
      text.replace(i, 1, host);
    }
    return text;
  };
  const std::string local = "zelvar://localhost/index.html";
  struct Row {
    std::string page;
    std::string command;
    bool allowed;
    std::string window = "main";
  };
  std::vector<Row> rows = {
      // The built-in page may call everything granted at all.
      {local, "notify", true},
      {local, "open_external", true},
      {local, "server_url", true},
      {local, "set_unread", true},
      {local, "set_unread", false, "other"},
      // The production origin, on any path, query and fragment; never server_url.
      {"https://@/", "set_unread", true},
      {"https://@/dashboard?tab=2#top", "notify", true},
      {"https://@/a/b/c", "open_external", true},
      {"https://@:443/", "set_unread", true},
      {"https://@/", "server_url", false},
      {"https://@/", "set_unread", false, "other"},
      {"http://@/", "set_unread", false},
      {"https://@:8443/", "set_unread", false},
      {"https://www.@/", "set_unread", false},
      // Look-alikes are judged on the address as the URL Standard reads it.
      {"https://@.evil.example/", "set_unread", false},
      {"https://@@evil.example/", "set_unread", false},
      {"https://@./", "set_unread", false},
      {"blob:https://@/0d7a", "set_unread", false},
      {"data:text/html,<p>hi</p>", "set_unread", false},
      // The local development origin.
      {"http://localhost:3100/", "set_unread", true},
      {"http://localhost:3100/calendar?x#y", "notify", true},
      {"http://LOCALHOST:3100/tasks", "open_external", true},
      {"http://localhost:3100/", "server_url", false},
      {"http://localhost:3101/", "set_unread", false},
      {"https://localhost:3100/", "set_unread", false},
      {"http://127.0.0.1:3100/", "set_unread", false},
      {"http://localhost/", "set_unread", false},
      // The facilities' own operations are granted to no page.
      {local, "opener.open_url", false},
      {local, "notification.notify", false},
      {local, "autostart.enable", false},
      {local, "updater.check", false},
      {local, "windowState.save_window_state", false},
      {"https://@/", "opener.open_url", false},
      {local, "unknown", false},
  };
  // The upper-case host of the production origin is normalised like any other.
  std::string upper = host;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  rows.push_back({"https://" + upper + "/", "set_unread", true});

  for (auto& row : rows) {
    std::string page = at(row.page);
    SCOPED_TRACE(row.command + " from " + row.window + " on " + page);
    auto result = checker->check(row.command, row.window, page);
    EXPECT_EQ(result.has_value(), row.allowed);
    if (!row.allowed && !result) {
      EXPECT_EQ(result.error().message, "Command " + row.command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace zelvar
