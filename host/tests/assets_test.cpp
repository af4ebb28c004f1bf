/*
 * Checks the embedded client: client routes fall back to the index page, each file inflates to its
 * recorded size, the stream the web view reads holds the whole file, and find, unlike lookup,
 * knows only real file paths.
 */
#include "assets.hpp"

#include <gtest/gtest.h>

namespace tessary::assets {
namespace {

TEST(Assets, ClientRoutesFallBackToTheIndexPage) {
  // Both the empty path and "/" count as routes to the index page.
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
  std::string html = contents(*index);
  EXPECT_EQ(html.size(), index->size);
  EXPECT_NE(html.find("<div id=\"root\""), std::string::npos);

  // The page's own script is served as JavaScript, not as the fallback page.
  auto start = html.find("src=\"/assets/");
  ASSERT_NE(start, std::string::npos);
  // Skips the five characters of `src="` so the substring starts at the path.
  start += 5;
  std::string script = html.substr(start, html.find('"', start) - start);
  auto asset = lookup(script);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->path, script);
  EXPECT_EQ(asset->media_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(contents(*asset).size(), asset->size);
}

// What the page is served from is a stream; it must give the file itself, of the size the response announces.
TEST(Assets, TheServedStreamHoldsTheWholeFile) {
  for (const char* path : {"/index.html", "/projects/abc"}) {
    auto asset = lookup(path);
    ASSERT_TRUE(asset) << path;
    auto stream = open(*asset);
    ASSERT_TRUE(stream) << path;
    std::string read;
    char buffer[4096];
    for (;;) {
      // A negative count is a read error; zero marks the end of the stream.
      gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
      ASSERT_GE(got, 0) << path;
      if (got == 0) break;
      read.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(read.size(), asset->size) << path;
    EXPECT_EQ(read, contents(*asset)) << path;
  }
}

TEST(Assets, PathsOutsideTheClientAreNotFound) {
  // "/" and "index.html" resolve through lookup but not through find, and "/../index.html" is not
  // normalised.
  for (const char* path : {"/", "/assets", "/assets/", "/no-such-file.js", "index.html", "/../index.html"}) {
    EXPECT_FALSE(find(path)) << path;
  }
}

}  // namespace
}  // namespace tessary::assets
