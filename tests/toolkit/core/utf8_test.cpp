#include <gtest/gtest.h>

#include "toolkit/utf8.h"

namespace toolkit {
namespace {

using namespace std::string_literals;

// Each row: some bytes, the text they make once valid, and the code points they read as. The
// bytes are valid exactly when the text is the bytes themselves; encoding the code points gives
// the text back.
TEST(Utf8, ReadsEachMaximalSubpartOfABrokenSequenceAsOneReplacement) {
  struct Row {
    std::string bytes, text;
    std::u32string code_points;
  };
  std::vector<Row> rows = {
      {"", "", U""},
      {"plain /dir", "plain /dir", U"plain /dir"},
      {"caf\xC3\xA9 \xF0\x9F\x90\xA2", "caf\xC3\xA9 \xF0\x9F\x90\xA2", U"caf\u00E9 \U0001F422"},
      {"nul\0kept"s, "nul\0kept"s, U"nul\0kept"s},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", U"\uFEFFx"},  // a byte order mark is text like any other
      {"\xEF\xBF\xBD", "\uFFFD", U"\uFFFD"},           // a real U+FFFD is valid
      // The first and last code point of each length, and around the surrogates.
      {"\x7F\xC2\x80\xDF\xBF", "\x7F\xC2\x80\xDF\xBF", U"\x7F\x80\u07FF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\u0800\uD7FF\uE000\uFFFF",
       U"\u0800\uD7FF\uE000\uFFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\U00010000\U0010FFFF", U"\U00010000\U0010FFFF"},
      // Broken sequences.
      {"a\xFF"
       "b",
       "a\uFFFDb", U"a\uFFFDb"},
      {"\xC3", "\uFFFD", U"\uFFFD"},          // cut short at the end
      {"\xE2\x82", "\uFFFD", U"\uFFFD"},      // one maximal prefix, one replacement
      {"\xE2\x82x", "\uFFFDx", U"\uFFFDx"},   // the byte after a broken prefix survives
      {"\xF0\x9F\x98", "\uFFFD", U"\uFFFD"},  // three bytes of four
      {"\xF0\x9F\x98\xC3\xA9", "\uFFFD\u00E9", U"\uFFFD\u00E9"},  // and a new sequence after
      {"\x80\x80", "\uFFFD\uFFFD", U"\uFFFD\uFFFD"},              // stray continuation bytes
      {"\xFE\xFF", "\uFFFD\uFFFD", U"\uFFFD\uFFFD"},              // bytes that never start one
      // Overlong forms: C0 and C1 never lead, E0 and F0 refuse a continuation that is too low.
      {"\xC0\xAF", "\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"\xC1\xBF", "\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Surrogates.
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // The Unicode Standard's own example of maximal subparts.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(utf8::is_valid(row.bytes), row.text == row.bytes);
    EXPECT_EQ(utf8::make_valid(row.bytes), row.text);
    EXPECT_EQ(utf8::to_code_points(row.bytes), row.code_points);
    EXPECT_EQ(utf8::from_code_points(row.code_points), row.text);
  }
}

TEST(Utf8, DecodesOneSequenceAtAPosition) {
  struct Row {
    std::string text;
    size_t pos;
    char32_t code_point;
    size_t length;
    bool well_formed;
  };
  std::vector<Row> rows = {
      {"x\xF0\x9F\x98\x80", 0, U'x', 1, true},   {"x\xF0\x9F\x98\x80", 1, U'\U0001F600', 4, true},
      {"x\xF0\x9F\x98", 1, U'\uFFFD', 3, false}, {"\xED\xA0\x80", 0, U'\uFFFD', 1, false},
      {"\xEF\xBF\xBD", 0, U'\uFFFD', 3, true},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " at " + std::to_string(row.pos));
    utf8::Sequence sequence = utf8::decode_at(row.text, row.pos);
    EXPECT_EQ(sequence.code_point, row.code_point);
    EXPECT_EQ(sequence.length, row.length);
    EXPECT_EQ(sequence.well_formed, row.well_formed);
  }
}

TEST(Utf8, EncodesWhatHasNoUtf8FormAsReplacement) {
  EXPECT_EQ(utf8::from_code_points(std::u32string{0xD800, 'a', 0xDFFF, 0x110000, 0xFFFFFFFF}),
            "\uFFFDa\uFFFD\uFFFD\uFFFD");
}

TEST(Utf8, CutsWithoutSplittingASequence) {
  struct Row {
    std::string text;
    size_t limit;
    std::string by_code_points, by_bytes;
  };
  std::vector<Row> rows = {
      {"", 3, "", ""},
      {"abc", 0, "", ""},
      {"abc", 2, "ab", "ab"},
      {"abc", 5, "abc", "abc"},
      {"\xC3\xA9\xF0\x9F\x98\x80x", 2, "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9"},
      {"\xC3\xA9\xF0\x9F\x98\x80x", 5, "\xC3\xA9\xF0\x9F\x98\x80x", "\xC3\xA9"},
      {"\xC3\xA9\xF0\x9F\x98\x80x", 6, "\xC3\xA9\xF0\x9F\x98\x80x", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"e\xCC\x81z", 1, "e", "e"},  // a combining accent is a code point of its own
      // A broken sequence counts as the one U+FFFD it reads as; a stray byte is one as well.
      {"a\xE2\x82xy", 2, "a\xE2\x82", "a"},
      {"a\xE2\x82xy", 3, "a\xE2\x82x", "a\xE2\x82"},
      {"a\x80\x80", 2, "a\x80", "a\x80"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " limit " + std::to_string(row.limit));
    EXPECT_EQ(utf8::first_code_points(row.text, row.limit), row.by_code_points);
    EXPECT_EQ(utf8::first_bytes(row.text, row.limit), row.by_bytes);
  }
}

}  // namespace
}  // namespace toolkit
