/*
 * Checks how the program's embedded sources become a context and how its permission groups become
 * grants. The first test reads the built-in context back and compares its start page with the
 * source file. The others feed make_context() or resolve_capabilities() one JSON text at a time
 * and compare the exact error message or the exact list of grants, so a change of wording or order
 * fails them too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "program/context.h"
#include "program/server_address.h"

namespace zelvar {
namespace {

// A file that cannot be opened gives an empty string, which then shows up as a mismatch with the
// embedded page.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Context, BuiltInContextReadsBack) {
  auto context = make_context(embedded_sources());
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->product_name, "Zelvar");
  EXPECT_EQ(context->identifier, "app.zelvar.desktop");
  EXPECT_EQ(context->version.major, 1u);
  EXPECT_EQ(context->version.minor, 0u);
  EXPECT_EQ(context->version.patch, 1u);
  EXPECT_TRUE(context->version.pre.empty());
  EXPECT_EQ(context->version_text, "1.0.1");
  EXPECT_EQ(context->description, "Zelvar pour Windows");
  EXPECT_EQ(context->package_name, "zelvar");
  EXPECT_EQ(context->facility_settings["updater"]["endpoints"][0],
            "https://zelvar.app/downloads/windows/latest.json");
  EXPECT_EQ(context->facility_settings["updater"]["pubkey"].get<std::string>().size(), 152u);

  // One asset: the start page, with the production address filled in at build time.
  std::string page = read_file(ZELVAR_SOURCE_DIR "/src/index.html");
  // Repeats the build's substitution on the source page, so both sides hold the same address. 19
  // is the length of the placeholder. Each search restarts at the beginning, so the loop ends only
  // because the address does not contain the placeholder itself.
  for (size_t at; (at = page.find("@ZELVAR_SERVER_URL@")) != std::string::npos;) {
    page.replace(at, 19, production_server_address());
  }
  // Compares the whole list, so an extra file embedded by accident fails here.
  EXPECT_EQ(context->assets.paths(), std::vector<std::string_view>{"/index.html"});
  EXPECT_EQ(context->assets.get("/index.html"), page);
  EXPECT_EQ(context->assets.get("/other.html"), std::nullopt);

  EXPECT_EQ(context->default_icon.width, 32);
  EXPECT_EQ(context->default_icon.height, 32);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(context->default_icon.rgba.size(), 4096u);
}

TEST(Context, BadConfigurationIsRefused) {
  auto sources = embedded_sources();
  struct Row {
    std::string config;
    std::string error;
  };
  // "1.0" has the right type but lacks the patch number, while 1 fails earlier on its type. The
  // messages differ so that the reader knows which to mend. The last row shows that an error
  // inside "package" names that object first.
  std::vector<Row> rows = {
      {R"({"productName":"Zelvar","version":"1.0","identifier":"a.b.desktop"})",
       "configuration: invalid version '1.0'"},
      {R"({"productName":"Zelvar","version":1,"identifier":"a.b.desktop"})",
       "configuration: \"version\" must be a string"},
      {R"({"version":"1.0.0","identifier":"a.b.desktop"})",
       "configuration: \"productName\" must be a string"},
      {"not json", "configuration: not a JSON object"},
      {R"({"productName":"Zelvar","version":"1.0.0","identifier":"a.b.desktop","package":[]})",
       "configuration: \"package\" must be an object"},
      {R"({"productName":"Zelvar","version":"1.0.0","identifier":"a.b","package":{"name":7}})",
       "configuration: package: \"name\" must be a string"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.config);
    // Only the configuration changes from row to row; the other embedded sources stay valid and
    // cannot cause the error.
    sources.config_json = row.config;
    auto context = make_context(sources);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message, row.error);
  }
}

TEST(Context, PermissionGroupsResolveToGrants) {
  auto capabilities =
      resolve_capabilities(embedded_sources().capabilities_json, "https://app.example.test");
  ASSERT_TRUE(capabilities) << capabilities.error().message;
  std::vector<std::string> described;
  for (auto& grant : capabilities->grants) {
    ASSERT_EQ(grant.windows, std::vector<std::string>{"main"});
    // A grant without a remote pattern is for local pages and is written as "local".
    described.push_back(grant.command + " " + grant.remote.value_or("local"));
  }
  // Four local grants, then three commands for two remote addresses each, ten in all. server_url
  // has no remote row: pages from the server cannot ask for it. The order is part of the check.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "notify local",
                           "open_external local",
                           "server_url local",
                           "set_unread local",
                           "notify https://app.example.test/*",
                           "notify http://localhost:3100/*",
                           "open_external https://app.example.test/*",
                           "open_external http://localhost:3100/*",
                           "set_unread https://app.example.test/*",
                           "set_unread http://localhost:3100/*",
                       }));
}

TEST(Context, MalformedPermissionGroupsAreRefusedWithTheirReason) {
  struct Row {
    std::string capabilities;
    std::string error;
  };
  // Several rows leave "permissions" empty, so that the field under test is the only thing wrong.
  // In the "urls" row the array itself is right and its element is not.
  std::vector<Row> rows = {
      {R"({"groups":[{"windows":["main"],"permissions":["x"]}]})",
       "capabilities: unknown permission 'x'"},
      {R"({"groups":[{"windows":[1],"permissions":[]}]})",
       "capabilities: \"windows\" must be an array of strings"},
      {R"({"groups":[{"windows":["main"],"permissions":"allow-notify"}]})",
       "capabilities: \"permissions\" must be an array of strings"},
      {R"({"groups":[{"windows":["main"],"permissions":[],"origin":1}]})",
       "capabilities: \"origin\" must be a string"},
      {R"({"groups":[{"windows":["main"],"permissions":[],"origin":"remote","urls":[{}]}]})",
       "capabilities: \"urls\" must be an array of strings"},
      {R"({"groups":["main"]})", "capabilities: a group needs \"windows\" and \"permissions\""},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.capabilities);
    auto capabilities = resolve_capabilities(row.capabilities, "https://a.test");
    // Stops the test if the text was accepted, since error() may be read only from a failed
    // result.
    ASSERT_FALSE(capabilities);
    EXPECT_EQ(capabilities.error().message, row.error);
  }
}

}  // namespace
}  // namespace zelvar
