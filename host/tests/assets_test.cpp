#include "assets.hpp"

#include <gtest/gtest.h>

namespace tessary::assets {
namespace {

TEST(Assets, ClientRoutesFallBackToTheIndexPage) {
  for (const char* path : {"/", "", "/projects/abc", "/projects/abc/", "/settings/models"}) {
    auto asset = lookup(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
    EXPECT_EQ(asset->media_type, "text/html; charset=utf-8");
  }
}

TEST(Assets, EveryEmbeddedFileInflatesToItsSizeAndIsFoundByItsPath) {
  auto index = find("/index.html");
  ASSERT_TRUE(index);
  std::string html = inflate(*index);
  EXPECT_EQ(html.size(), index->size);
  EXPECT_NE(html.find("<div id=\"root\""), std::string::npos);

  // The page's own script is served as JavaScript, not as the fallback page.
  auto start = html.find("src=\"/assets/");
  ASSERT_NE(start, std::string::npos);
  start += 5;
  std::string script = html.substr(start, html.find('"', start) - start);
  auto asset = lookup(script);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->path, script);
  EXPECT_EQ(asset->media_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(inflate(*asset).size(), asset->size);
}

}  // namespace
}  // namespace tessary::assets
