/*
 * Checks a table that stores brotli-compressed files and gives back the decompressed text for an
 * exact path.
 */
#include <gtest/gtest.h>

#include "brotli_text.h"
#include "toolkit/assets.h"

namespace toolkit {
namespace {

TEST(AssetTable, LooksUpByExactPathAndDecompresses) {
  std::string page(20000, 'x');
  page += "<p>é</p>";
  auto stored = brotli_compress(page);
  // Bytes that do not decompress: the path exists, yet the lookup gives nothing, as for an unknown
  // path.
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
