// The setup record, model lists and engines, through the real service.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::ModelStandin;
using loop_testing::read_text;

using Reply = testing::ReplyOf<Json>;

// Fixture for the setup, model-list and engine endpoints. Each test gets a running service from
// the shared ServiceFixture. Calling `start()` again inside a test restarts it with the fixture's
// current environment, so a test can see what survives a restart.
class ModelSettingsHttp : public testing::ServiceFixture {
 protected:
  // ASSERT_NO_FATAL_FAILURE turns a failed start into a failed setup, so no test body runs without
  // a service behind it.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  // Sends through the fixture's `send` and parses the reply body as Json. The body defaults to
  // empty for GET and other calls that carry none.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return testing::reply_of<Json>(send(method, path, body));
  }

  // The state folder the tests expect the service to use under the fixture's temporary home. The
  // setup record is looked for there as setup.json.
  fs::path state_dir() const { return dir_.path() / "home" / ".tessary"; }
};

// PUT /setup must echo the record without its secrets. The account's apiKey and the top-level
// walletKey are both dropped. A null model entry is removed rather than kept. The record is read
// back unchanged after a restart.
TEST_F(ModelSettingsHttp, KeepsTheSetupRecordWithoutKeysAcrossRestarts) {
  // Before anything is saved, GET /setup gives an empty object rather than an error.
  EXPECT_EQ(call("GET", "/setup").body, Json::object());

  const Reply put = call("PUT", "/setup", R"({
    "by": "tess", "engine": "pi", "models": {"claude-code": "opus", "codex": null},
    "account": {"provider": "custom", "modelId": "llama3.1", "baseUrl": "http://127.0.0.1:11434/v1",
                "apiKey": "sk-never-stored"},
    "walletKey": "also-never-stored"
  })");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body["by"], "tess");
  EXPECT_EQ(put.body["engine"], "pi");
  // `"codex": null` is dropped, so one model entry is left out of the two sent.
  EXPECT_EQ(put.body["models"], Json({{"claude-code", "opus"}}));
  EXPECT_EQ(
      put.body["account"],
      Json({{"provider", "custom"}, {"modelId", "llama3.1"}, {"baseUrl", "http://127.0.0.1:11434/v1"}}));

  // Both secret values contain the text "never-stored", so this one search of the stored file
  // covers both of them.
  const std::string stored = read_text(state_dir() / "setup.json");
  EXPECT_EQ(stored.find("never-stored"), std::string::npos) << stored;

  // The restart means the record read next must have come from the file, not from the old
  // process's memory.
  start();
  EXPECT_EQ(call("GET", "/setup").body, put.body);

  // A record written by the app says so.
  const Reply mine = call("PUT", "/setup", R"({"engine": "codex"})");
  // No "by" was sent, and the service filled it in as "app".
  EXPECT_EQ(mine.body["by"], "app");
  // The reply has no account, so the account saved earlier was not merged into this new record.
  EXPECT_FALSE(mine.body.contains("account"));
}

// Every malformed body gets 400 with an error object. The cases are: an array instead of an
// object; an unknown engine; an unknown key in models; a model that is a number; an account that
// is a string; an account with only a modelId; and an engine that is a number.
TEST_F(ModelSettingsHttp, RefusesASetupRecordItCannotKeep) {
  for (const char* body :
       {R"([1, 2])", R"({"engine": "gpt"})", R"({"engine": "pi", "models": {"gpt": "x"}})",
        R"({"engine": "pi", "models": {"codex": 5}})", R"({"engine": "pi", "account": "openai"})",
        R"({"engine": "pi", "account": {"modelId": "m"}})", R"({"engine": 3})"}) {
    const Reply reply = call("PUT", "/setup", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_TRUE(reply.body.is_object() && reply.body.contains("error")) << body << " → " << reply.body;
  }
  // Checked once after all seven cases: none of the rejected bodies left a file behind.
  EXPECT_FALSE(fs::exists(state_dir() / "setup.json"));
}

// GET /models/<provider> asks the provider once and serves the same list until `refresh=1` asks
// again.
TEST_F(ModelSettingsHttp, ListsAProvidersModelsAndKeepsTheListUntilRefreshed) {
  ModelStandin standin;
  standin.play(
      {{"models", {{{"id", "standin-small"}}, {{"id", "standin-large"}}}}, {"turns", Json::array()}});
  // The saved account supplies the custom provider's baseUrl, so the models queries below carry no
  // address of their own.
  ASSERT_EQ(
      call("PUT", "/setup",
           Json{{"engine", "pi"},
                {"account",
                 {{"provider", "custom"}, {"modelId", "standin-small"}, {"baseUrl", standin.base_url()}}}}
               .dump())
          .status,
      200);

  const Reply first = call("GET", "/models/custom?");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body["models"], Json({"standin-small", "standin-large"}));
  EXPECT_EQ(call("GET", "/models/custom?").body["models"], first.body["models"]);
  EXPECT_EQ(standin.requests().size(), 1u);

  standin.play({{"models", {{{"id", "standin-new"}}}}, {"turns", Json::array()}});
  // `refresh=1` skips the kept list, so the single model of the new script comes back.
  EXPECT_EQ(call("GET", "/models/custom?refresh=1").body["models"], Json({"standin-new"}));
  EXPECT_EQ(standin.requests().size(), 1u);  // the new script starts a new record
}

// Each way a model list can fail maps to its own status. A provider error and an unreachable
// address both give 502. No address at all gives 400. An unknown provider gives 404.
TEST_F(ModelSettingsHttp, SaysWhyAModelListCannotBeHad) {
  ModelStandin standin;
  standin.play(
      {{"models_error", {{"status", 401}, {"message", "invalid api key"}}}, {"turns", Json::array()}});

  // No setup record exists in this test, so the address goes in the query. It is percent-encoded
  // so its colons and slashes survive as one parameter.
  const Reply refused =
      call("GET", "/models/custom?baseUrl=" + httplib::detail::encode_query_param(standin.base_url()));
  EXPECT_EQ(refused.status, 502);
  EXPECT_NE(refused.body.value("error", "").find("invalid api key"), std::string::npos) << refused.body;

  // An already-encoded address where the fetch fails. The error then uses the service's generic
  // wording, which names the provider.
  const Reply unreachable = call("GET", "/models/custom?baseUrl=http%3A%2F%2F127.0.0.1%3A9%2Fv1");
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_NE(unreachable.body.value("error", "").find("Could not get the models of custom"), std::string::npos)
      << unreachable.body;

  // With no saved account and no baseUrl parameter there is nowhere to ask, so this is the user's
  // error (400) rather than the provider's.
  const Reply no_address = call("GET", "/models/custom?");
  EXPECT_EQ(no_address.status, 400);
  EXPECT_NE(no_address.body.value("error", "").find("Settings → AI for the agent"), std::string::npos);

  EXPECT_EQ(call("GET", "/models/no-such-provider?").status, 404);
}

// When the hosted service cannot be reached, the tessary provider still replies 200. It reports
// `available: false` and an empty list instead of an error status.
TEST_F(ModelSettingsHttp, TheHostedAgentIsNotAvailableWhenItsServiceCannotBeReached) {
  const Reply reply = call("GET", "/models/tessary");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["available"], false);
  EXPECT_EQ(reply.body["models"], Json::array());
}

// A script named `claude` that prints a version is put on PATH, and nothing named `codex` is. The
// engine list must then show claude-code ready with that version and codex failed as missing. pi
// needs no tool and is ready.
TEST_F(ModelSettingsHttp, ReportsTheEnginesAndTheCommandLineToolsThatAreMissing) {
  // A stand-in `claude` on PATH; no `codex`.
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  // The script's output is what the version check must report as its message.
  std::ofstream(bin / "claude") << "#!/bin/sh\necho '2.1.0 (Claude Code)'\n";
  // owner_all includes the owner's execute bit; the shell cannot run the script without it.
  fs::permissions(bin / "claude", fs::perms::owner_all);
  env_["PATH"] = bin.string() + ":/usr/bin:/bin";
  // A second start, so the service picks up the PATH just set; SetUp's start ran with the old one.
  start();

  // `refresh=1` asks for the checks to be run now rather than an earlier result.
  const Reply reply = call("GET", "/engines?refresh=1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_EQ(reply.body.size(), 3u) << reply.body;
  std::map<std::string, Json> engines;
  // Keyed by id, so the checks below do not depend on the order in which the service lists the
  // engines.
  for (const auto& engine : reply.body) engines[engine["id"]] = engine;
  EXPECT_EQ(engines["pi"]["status"], "ready");
  EXPECT_EQ(engines["pi"]["label"], "Tessary agent");

  // Maps an engine's checks from code to message, so a test can look up one check or assert that
  // it is absent.
  const auto codes = [](const Json& engine) {
    std::map<std::string, std::string> found;
    for (const auto& check : engine["checks"]) found[check["code"]] = check["message"];
    return found;
  };
  EXPECT_EQ(engines["claude-code"]["label"], "Claude Code");
  EXPECT_EQ(engines["claude-code"]["status"], "ready");
  EXPECT_EQ(codes(engines["claude-code"])["claude_version"], "2.1.0 (Claude Code)");
  EXPECT_FALSE(codes(engines["claude-code"]).contains("claude_missing"));
  EXPECT_EQ(engines["codex"]["label"], "Codex CLI");
  EXPECT_EQ(engines["codex"]["status"], "fail");
  EXPECT_TRUE(codes(engines["codex"]).contains("codex_missing"));
}

// Each engine action that cannot run must fail with the given status and words, and none of them
// may leave a sign-in flow behind.
TEST_F(ModelSettingsHttp, EngineSignInsAndInstallsSayWhyTheyCannotStart) {
  // Neither tool is installed here, and npm is not on PATH.
  env_["PATH"] = (dir_.path() / "empty-bin").string();
  // Restarts with PATH set to a folder this test never creates, so no tool can be found, npm
  // included.
  start();
  // One request with its expected status and words. Empty words check the status only.
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string words;  // in the error
  };
  // pi is refused because it has no program of its own. Install needs npm. Login and logout need
  // the tool installed. Sending a code when no sign-in is running is a conflict (409). A body with
  // no code is a bad request (400).
  const std::vector<Case> cases = {
      {"/engines/pi/login", Json::object(), 404, "not an engine that runs as its own program"},
      {"/engines/claude-code/install", Json::object(), 404, "needs npm"},
      {"/engines/claude-code/login", Json::object(), 404, "not installed"},
      {"/engines/codex/logout", Json::object(), 404, "not installed"},
      {"/engines/claude-code/login/code", {{"code", "abc"}}, 409, "No sign-in"},
      {"/engines/claude-code/login/code", Json::object(), 400, "code"},
      // Nothing to cancel is not a failure.
      {"/engines/codex/cancel", Json::object(), 200, ""},
  };
  for (const Case& c : cases) {
    const Reply reply = call("POST", c.path, c.body.dump());
    EXPECT_EQ(reply.status, c.status) << c.path << " " << reply.body;
    // Only the cancel case has empty words; its 200 reply need not carry an error.
    if (!c.words.empty()) {
      EXPECT_NE(reply.body.value("error", "").find(c.words), std::string::npos)
          << c.path << " " << reply.body;
    }
  }
  // No flow was started by any of them.
  for (const auto& engine : call("GET", "/engines").body) EXPECT_FALSE(engine.contains("flow")) << engine;
}

}  // namespace
}  // namespace tessary::agent::runs
