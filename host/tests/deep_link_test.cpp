/*
 * Tests for deep-link handling: picking out the links of our own scheme among the command-line
 * arguments, reducing a link to a form that is safe to log, and writing a desktop entry that
 * registers the executable as the handler for the scheme.
 */
#include "deep_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessary::deep_link {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The scheme matches case-insensitively but only at the start and as the whole scheme, so
// "tessaryx", a path that contains it and ":tessary" are all skipped; order is kept.
TEST(DeepLinks, OnlyOurSchemeCountsAmongArguments) {
  EXPECT_THAT(links_in({"--automation", "tessary://fork/abc12345", "https://x.dev", "TESSARY://auth/callback",
                        "tessaryx://y", "/tmp/tessary://z", ":tessary"}),
              ElementsAre("tessary://fork/abc12345", "TESSARY://auth/callback"));
}

TEST(DeepLinks, LoggedFormNeverCarriesQueryOrFragment) {
  struct Case {
    const char* link;
    const char* logged;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"tessary://fork/abc12345", "tessary://fork/abc12345"},
           {"tessary://auth/callback?code=secret#frag", "tessary://auth/callback"},
           {"tessary://user:pw@Host:99/p?x", "tessary://host/p"},
           {"tessary:auth/callback?code=1", "tessary://auth/callback"},
           {"tessary://fork", "tessary://fork"},
           {"tessary://#code", "tessary://"},
       }) {
    EXPECT_EQ(loggable(c.link), c.logged) << c.link;
  }
}

TEST(DeepLinks, DesktopEntryOpensTheExecutableWithTheLink) {
  // A path containing a space is quoted in Exec and a path without one stays bare; %u is the
  // desktop-entry placeholder for one URL.
  std::string entry = desktop_entry("/opt/Tessary App/tessary");
  EXPECT_THAT(entry, HasSubstr("Exec=\"/opt/Tessary App/tessary\" %u\n"));
  EXPECT_THAT(entry, HasSubstr("MimeType=x-scheme-handler/tessary;\n"));
  EXPECT_THAT(desktop_entry("/usr/bin/tessary"), HasSubstr("Exec=/usr/bin/tessary %u\n"));
}

}  // namespace
}  // namespace tessary::deep_link
