#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "toolkit/assets.h"

namespace toolkit {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, LooksUpByExactPathAndDecompresses) {
  std::string page(20000, 'x');
  page += "<p>é</p>";
  auto stored = compress(page);
  std::vector<std::uint8_t> corrupt = {1, 2, 3};
  AssetTable table({{"/index.html", stored}, {"/broken", corrupt}});
  EXPECT_EQ(table.get("/index.html"), page);
  EXPECT_EQ(table.get("index.html"), std::nullopt);
  EXPECT_EQ(table.get("/index.html/"), std::nullopt);
  EXPECT_EQ(table.get("/other"), std::nullopt);
  EXPECT_EQ(table.get("/broken"), std::nullopt);
}

}  // namespace
}  // namespace toolkit
