// @supabase/auth-js itself signs in against the stand-in, so the stand-in speaks what the real client sends
// and reads. Needs the package in the repository's node_modules (the client depends on it); skipped
// otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

TEST(HostedAccountWithAuthJs, SignsInRefreshesAndSignsOut) {
  const std::filesystem::path root = TESSARY_SOURCE_ROOT;
  if (!std::filesystem::exists(root / "node_modules/@supabase/auth-js/package.json")) {
    GTEST_SKIP() << "@supabase/auth-js is not installed in " << root / "node_modules";
  }
  Standin standin;
  const std::string script = (root / "standins/hosted/tests/authjs_signin.mjs").string();
  const std::string command = "node '" + script + "' '" + standin.base() + "' '" + publishable_key + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "ok\n");
}

}  // namespace
}  // namespace hosted_test
