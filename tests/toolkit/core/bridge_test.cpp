/*
 * Checks the responder that carries a page call's answer and the helpers that read typed arguments
 * from its JSON object. A helper gives either a value or an error, and the message tells a missing
 * argument from one of the wrong kind.
 */
#include <gtest/gtest.h>

#include "toolkit/bridge.h"

namespace toolkit {
namespace {

using nlohmann::json;

// Copies share one answer: after `copy` resolves, the reject is ignored and neither destructor
// replies. The second reply comes from `dropped`, which goes out of scope unanswered.
TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::pair<bool, json>> replies;
  auto reply = [&replies](bool ok, const json& value) { replies.emplace_back(ok, value); };
  {
    Responder responder(reply);
    Responder copy = responder;
    copy.resolve(1);
    responder.reject("late");  // already answered: ignored
  }
  { Responder dropped(reply); }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], std::make_pair(true, json(1)));
  EXPECT_FALSE(replies[1].first);
}

// 4294967295 is the largest 32-bit value; one more would wrap to 0 if merely narrowed, so it is
// refused. 3.0 passes because it is whole.
TEST(ArgumentDecoding, U32AcceptsOnlyWholeNumbersInRange) {
  struct Row {
    json value;
    std::optional<std::uint32_t> expected;
  };
  std::vector<Row> rows = {
      {0, 0u},
      {4294967295u, 4294967295u},
      {3.0, 3u},
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {4294967296ull, std::nullopt},
      {"3", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.value.dump());
    auto result = u32_arg({{"count", row.value}}, "count");
    ASSERT_EQ(result.has_value(), row.expected.has_value());
    if (result) {
      EXPECT_EQ(*result, *row.expected);
    } else {
      EXPECT_EQ(result.error().message,
                "invalid argument `count`: expected an integer from 0 to 4294967295");
    }
  }
  EXPECT_EQ(u32_arg(json::object(), "count").error().message, "missing required argument `count`");
}

TEST(ArgumentDecoding, StringsAndOptionalStrings) {
  EXPECT_EQ(string_arg({{"url", "x"}}, "url").value(), "x");
  EXPECT_EQ(string_arg({{"url", 1}}, "url").error().message,
            "invalid argument `url`: expected a string");
  EXPECT_EQ(string_arg(json::object(), "url").error().message, "missing required argument `url`");
  EXPECT_EQ(optional_string_arg(json::object(), "path").value(), std::nullopt);
  // Null counts as not given here, whereas u32_arg treats it as invalid.
  EXPECT_EQ(optional_string_arg({{"path", nullptr}}, "path").value(), std::nullopt);
  EXPECT_EQ(optional_string_arg({{"path", "/a"}}, "path").value(), "/a");
  EXPECT_FALSE(optional_string_arg({{"path", 2}}, "path").has_value());
}

}  // namespace
}  // namespace toolkit
