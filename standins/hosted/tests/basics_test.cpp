// The stand-in as a process: its arguments, its one port, CORS for the page, and what it keeps over a
// restart.
#include <gtest/gtest.h>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

// Each list is one the process cannot run with: no --data, an unparsable lifetime, a port above
// 65535, an unknown option, or a flag without its value. Each run must exit by itself with status
// 2 and name the problem on stderr.
TEST(HostedStandinProcess, RefusesUnusableArgumentsWithAMessage) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--port", "0"}, "--data"},
      {{"--data", "/tmp/x", "--token-lifetime", "soon"}, "--token-lifetime"},
      {{"--data", "/tmp/x", "--port", "70000"}, "--port"},
      {{"--data", "/tmp/x", "--colour", "red"}, "--colour"},
      {{"--data"}, "needs a value"},
  };
  for (const auto& c : cases) {
    std::string said;
    EXPECT_EQ(run_to_exit(c.arguments, &said), 2) << c.said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

// A preflight from the app's origin must get 204 and echo the origin. Every header the page's
// client sends must appear, checked by substring, in Access-Control-Allow-Headers.
TEST(HostedStandinProcess, AnswersPreflightsForThePageHeaders) {
  Standin standin;
  const Reply reply = standin.request("OPTIONS", "/auth/v1/token?grant_type=pkce", "", "",
                                      {{"Origin", "tessary://app"},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "authorization, apikey"}});
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "tessary://app");
  const std::string allowed = reply.header("Access-Control-Allow-Headers");
  for (const char* name :
       {"authorization", "apikey", "content-type", "x-client-info", "x-supabase-api-version", "x-timezone"}) {
    EXPECT_NE(allowed.find(name), std::string::npos) << name;
  }
  // Ordinary replies carry the origin too, errors included.
  const Reply missing = standin.request("GET", "/nowhere", "", "", {{"Origin", "tessary://app"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "tessary://app");
  EXPECT_TRUE(missing.json.contains("error"));
}

// The first sign-in leaves a token-secret file readable and writable by the owner only, along with
// the database file in the data folder.
TEST(HostedStandinProcess, KeepsTheSecretPrivateAndSessionsOverARestart) {
  Standin standin;
  const Session session = standin.sign_in("ada@example.org");
  const auto perms = std::filesystem::status(standin.data() / "token-secret").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(std::filesystem::exists(standin.data() / "hosted.db"));

  // The old access token must still work after a restart on the same folder, so whatever checks
  // tokens must come back from disk. Signing in with the address in other letter case must find
  // the same user id.
  standin.restart();
  const Reply credits = standin.get("/api/credits", session.access_token);
  EXPECT_EQ(credits.status, 200) << credits.body;
  // Signing the same address in again finds the same account.
  EXPECT_EQ(standin.sign_in("ADA@example.org").user_id, session.user_id);
}

// An unparsable body gets 400 with an error saying it is not valid JSON, rather than a generic
// failure.
TEST(HostedStandinProcess, RefusesBadJsonBodiesClearly) {
  Standin standin;
  const Reply reply = standin.request("POST", "/standin/session", "{not json", "application/json");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.json.value("error", "").find("not valid JSON"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace hosted_test
