#include "preview/components.hpp"

#include <gtest/gtest.h>

namespace tessary::agent {
namespace {

TEST(Components, VersionsAreReadFromWhatProgramsPrint) {
  struct Case {
    const char* printed;
    std::optional<std::string> version;
  };
  for (const Case& c : std::vector<Case>{
           {"v20.11.1\n", "20.11.1"},
           {"Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.5\n", "120.0.6099.224"},
           {"Google Chrome 121.0.6167.85 \n", "121.0.6167.85"},
           {"Microsoft Edge 120.0.2210.91 beta", "120.0.2210.91"},
           {"Brave Browser 1.61.109 Chromium: 120.0.6099.217", "1.61.109"},
           {"x86_64 build 3.2", "3.2"},
           {"Chromium 120.", std::nullopt},
           {"version 7", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(version_in(c.printed), c.version) << c.printed;
  }
}

}  // namespace
}  // namespace tessary::agent
