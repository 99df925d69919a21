#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/information.h"

namespace zelvar {
namespace {

TEST(InformationRequest, IsTheFirstArgumentOnly) {
  struct Row {
    std::vector<std::string> args;
    std::optional<InformationRequest> request;
  };
  std::vector<Row> rows = {
      {{"zelvar"}, std::nullopt},
      {{"zelvar", "--version"}, InformationRequest::Version},
      {{"zelvar", "--help"}, InformationRequest::Help},
      {{"zelvar", "--version", "--minimized"}, InformationRequest::Version},
      // Anywhere else, or spelt otherwise, they are a launch's arguments as before.
      {{"zelvar", "--minimized", "--version"}, std::nullopt},
      {{"zelvar", "--version=1"}, std::nullopt},
      {{"zelvar", "-h"}, std::nullopt},
      {{"zelvar", "--uninstall", "--help"}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    EXPECT_EQ(parse_information_request(row.args), row.request);
  }
}

// A reader that cannot take the answer is told by the status rather than by a false success.
TEST(InformationRequest, AnUnwritableOutputEndsWithAFailure) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  toolkit::Context context;
  context.product_name = "Zelvar";
  context.version_text = "1.0.1";
  EXPECT_EQ(print_information(InformationRequest::Version, context, full), 1);
  std::fclose(full);
}

}  // namespace
}  // namespace zelvar
