// Signing in to a ChatGPT subscription through the real service, against the stand-in issuer.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "runs/engine.hpp"
#include "service_fixture.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using testing::kPatience;
using testing::wait_until;

// The OAuth issuer stand-in (build/standins/tessary-issuer-standin), started for one test.
class IssuerStandin {
 public:
  // Launches the binary named by TESSARY_ISSUER_STANDIN; address, client, play and requests all
  // use the port that process reports.
  IssuerStandin() : process_(TESSARY_ISSUER_STANDIN, "issuer") {}

  std::string address() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  httplib::Client client() const { return httplib::Client("127.0.0.1", process_.port()); }
  // Throws when there is no reply or it is not 200, so a bad script stops the test before the
  // sign-in starts.
  void play(const Json& script) const {
    const auto result = client().Post("/script", script.dump(), "application/json");
    if (!result || result->status != 200) throw std::runtime_error("the issuer stand-in refused the script");
  }
  // The token requests it received, each as its form fields.
  Json requests() const { return Json::parse(client().Get("/requests")->body); }

 private:
  loop_testing::StandinProcess process_;
};

// Fixture for sign-in against the scripted issuer; the sign-in tests need no project, so SetUp
// only starts the service.
class ChatGptSignInHttp : public loop_testing::ProjectService {
 protected:
  void SetUp() override {
    // Set before the service starts so that it uses the scripted issuer; browse reads the loopback
    // port from the redirect instead of assuming one.
    env_["TESSARY_OPENAI_ISSUER"] = issuer_.address();
    env_["TESSARY_OPENAI_REDIRECT_PORT"] = "0";
    ASSERT_NO_FATAL_FAILURE(ServiceFixture::start());
  }

  Json status() { return call("GET", "/auth/openai-codex").body; }

  fs::path session_file() const { return dir_.path() / "home" / ".tessary" / "auth" / "openai-codex.json"; }
  Json session() const {
    std::ifstream file(session_file());
    // With exceptions off, a missing or unreadable file yields a discarded value instead of
    // throwing.
    return Json::parse(file, nullptr, false);
  }

  // What the browser does with the issuer's page: follows its redirect back to the service's loopback.
  // Returns the loopback's answer.
  httplib::Result browse(const std::string& url, const std::string& replace_state = "") {
    // The URL starts with the issuer's address, so dropping that prefix leaves the path and query
    // to request from the issuer.
    const std::string path = url.substr(issuer_.address().size());
    const auto page = issuer_.client().Get(path);
    if (!page || page->status != 302) {
      ADD_FAILURE() << "the issuer's page did not send the browser back: "
                    << (page ? page->body : "no reply");
      // An empty result makes the caller's ASSERT_TRUE(back) fail.
      return httplib::Result(nullptr, httplib::Error::Unknown);
    }
    std::string back = page->get_header_value("Location");
    const std::string prefix = "http://localhost:";
    EXPECT_TRUE(back.starts_with(prefix)) << back;
    const std::string rest = back.substr(prefix.size());
    const int port = std::stoi(rest.substr(0, rest.find('/')));
    std::string target = rest.substr(rest.find('/'));
    // Cuts the target at "&state=" and appends the given state, so anything after the original
    // state is dropped too; this expects state not to be the first query field.
    if (!replace_state.empty()) target = target.substr(0, target.find("&state=")) + "&state=" + replace_state;
    httplib::Client loopback("127.0.0.1", port);
    // kPatience as read timeout, so a slow answer from the loopback is not cut off by the client's
    // default.
    loopback.set_read_timeout(kPatience);
    return loopback.Get(target);
  }

  IssuerStandin issuer_;
};

TEST_F(ChatGptSignInHttp, TheBrowserSignInKeepsAPrivateSessionUntilSignOut) {
  // Before any sign-in the status names the provider and reports no session.
  EXPECT_EQ(status(), Json::parse(R"({"provider":"openai-codex","loggedIn":false})"));

  const Json started = call("POST", "/auth/openai-codex/login", {{"method", "browser"}}).body;
  ASSERT_TRUE(started.contains("flow")) << started;
  EXPECT_EQ(started["flow"]["status"], "waiting");
  const std::string url = started["flow"].value("url", "");
  EXPECT_TRUE(url.starts_with(issuer_.address() + "/oauth/authorize?")) << url;
  // The authorize URL must carry an S256 code challenge, which the token request below answers
  // with its verifier.
  EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos) << url;

  const auto back = browse(url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_NE(back->body.find("Signed in"), std::string::npos) << back->body;

  const Json signed_in = status();
  EXPECT_EQ(signed_in["loggedIn"], true) << signed_in;
  EXPECT_EQ(signed_in["email"], "player@example.com");
  // Once signed in, the status carries the account's email and no pending flow.
  EXPECT_FALSE(signed_in.contains("flow")) << signed_in;
  // The issuer checked the verifier against the challenge; the tokens stay with the service, unreadable by
  // others.
  const Json token_request = issuer_.requests().at(0);
  EXPECT_EQ(token_request["grant_type"], "authorization_code");
  EXPECT_FALSE(token_request.value("code_verifier", "").empty());
  // Zero-initialised so stat writes into a known struct.
  struct stat info {};
  ASSERT_EQ(::stat(session_file().c_str(), &info), 0);
  // Masking with 0777 keeps the permission bits: the file must be read/write for its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(session()["accessToken"], "at-2");
  // The access token sits in the session file but never in the status reply.
  EXPECT_EQ(signed_in.dump().find("at-2"), std::string::npos);

  EXPECT_EQ(call("POST", "/auth/openai-codex/logout").body["loggedIn"], false);
  // Signing out removes the session file.
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(ChatGptSignInHttp, TheAddressTheBrowserWasSentToCanBePastedInstead) {
  const Json started = call("POST", "/auth/openai-codex/login", {{"method", "browser"}}).body;
  const std::string url = started["flow"].value("url", "");
  const auto page = issuer_.client().Get(url.substr(issuer_.address().size()));
  ASSERT_TRUE(page && page->status == 302);

  // Sends the whole redirect address, with leading spaces, in place of the browser's return; the
  // service must trim it and take the code from it.
  const Reply pasted =
      call("POST", "/auth/openai-codex/code", {{"code", "  " + page->get_header_value("Location")}});
  EXPECT_EQ(pasted.status, 200) << pasted.body;
  EXPECT_EQ(pasted.body["loggedIn"], true) << pasted.body;
  EXPECT_FALSE(pasted.body.contains("flow")) << pasted.body;
}

TEST_F(ChatGptSignInHttp, ABrowserReturnFromAnotherAttemptOrARefusalSignsNobodyIn) {
  // First pass: the issuer agrees but the return carries a state the service did not issue. Second
  // pass: the issuer refuses and the return is left as sent.
  for (const bool deny : {false, true}) {
    issuer_.play({{"deny", deny}});
    const Json started = call("POST", "/auth/openai-codex/login", {{"method", "browser"}}).body;
    const auto back = browse(started["flow"].value("url", ""), deny ? "" : "forged");
    ASSERT_TRUE(back);
    EXPECT_NE(back->body.find("did not finish"), std::string::npos) << back->body;
    const Json after = status();
    EXPECT_EQ(after["loggedIn"], false) << after;
    // A failed return leaves the flow in "error" with a message and writes no session file.
    EXPECT_EQ(after["flow"]["status"], "error") << after;
    EXPECT_FALSE(after["flow"].value("error", "").empty()) << after;
    EXPECT_FALSE(fs::exists(session_file()));
  }
}

TEST_F(ChatGptSignInHttp, TheDeviceCodeSignInWaitsForTheCodeAndCanBeCancelled) {
  const Json started = call("POST", "/auth/openai-codex/login", {{"method", "device_code"}}).body;
  ASSERT_TRUE(started.contains("flow")) << started;
  const std::string code = started["flow"].value("userCode", "");
  EXPECT_FALSE(code.empty()) << started;
  // The verification address is the issuer's /device page, where the test then enters the user
  // code as a person would.
  EXPECT_EQ(started["flow"]["verificationUri"], issuer_.address() + "/device");
  EXPECT_EQ(status()["loggedIn"], false);

  EXPECT_EQ(
      issuer_.client().Post("/device", "user_code=" + code, "application/x-www-form-urlencoded")->status,
      200);
  Json after;
  // The service learns of the approval by itself, so the status is polled until it reports a
  // session.
  EXPECT_TRUE(wait_until([&] {
    after = status();
    return after["loggedIn"] == true;
  })) << after;
  EXPECT_FALSE(after.contains("flow")) << after;

  // A second sign-in that is given up leaves no flow behind and keeps the session.
  call("POST", "/auth/openai-codex/login", {{"method", "device_code"}});
  const Json cancelled = call("POST", "/auth/openai-codex/cancel").body;
  EXPECT_FALSE(cancelled.contains("flow")) << cancelled;
  EXPECT_EQ(cancelled["loggedIn"], true);
}

TEST_F(ChatGptSignInHttp, AnExpiredAccessTokenIsRefreshedAtTheIssuerThatGaveIt) {
  // expires_in 0 makes the issued access token expire at once.
  issuer_.play({{"expires_in", 0}});
  const Json started = call("POST", "/auth/openai-codex/login", {{"method", "device_code"}}).body;
  issuer_.client().Post("/device", "user_code=" + started["flow"].value("userCode", ""),
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(wait_until([&] { return fs::exists(session_file()); }));
  const std::string first = session()["accessToken"];
  const std::string first_refresh = session()["refreshToken"];

  // Only this status request runs between reading the first tokens and the checks below, so the
  // refresh must be done by the time it returns.
  EXPECT_EQ(status()["loggedIn"], true);
  const Json refreshed = session();
  EXPECT_NE(refreshed["accessToken"], first);
  EXPECT_EQ(issuer_.requests().back()["grant_type"], "refresh_token");
  // The refresh is sent with the refresh token from the first sign-in.
  EXPECT_EQ(issuer_.requests().back()["refresh_token"], first_refresh);
}

TEST_F(ChatGptSignInHttp, OnlyTheChatGptSubscriptionSignsInAndOnlyByKnownMethods) {
  EXPECT_EQ(call("GET", "/auth/anthropic").status, 404);
  // Only the openai-codex provider has sign-in routes; others are unknown paths.
  EXPECT_EQ(call("POST", "/auth/openai/login", {{"method", "browser"}}).status, 404);
  const Reply odd = call("POST", "/auth/openai-codex/login", {{"method", "carrier-pigeon"}});
  EXPECT_EQ(odd.status, 400);
  // The error for an unknown method names device_code as an accepted one.
  EXPECT_NE(odd.body.value("error", "").find("device_code"), std::string::npos) << odd.body;
  // A code posted while no sign-in is pending gets 409.
  EXPECT_EQ(call("POST", "/auth/openai-codex/code", {{"code", "abc"}}).status, 409);
}

// A run on the ChatGPT plan: signed in at the stand-in issuer, the model is the stand-in's Responses API.
class ChatGptRunHttp : public ChatGptSignInHttp {
 protected:
  void SetUp() override {
    add_plain_template();
    env_["TESSARY_CHATGPT_BACKEND"] = model_.base_url();
    ASSERT_NO_FATAL_FAILURE(ChatGptSignInHttp::SetUp());
    ASSERT_NO_FATAL_FAILURE(open_project());
  }

  // Browser sign-in through the scripted issuer; each step asserts, so a failed sign-in stops the
  // test at the caller's ASSERT_NO_FATAL_FAILURE.
  void sign_in() {
    const Json started = call("POST", "/auth/openai-codex/login", {{"method", "browser"}}).body;
    const auto back = browse(started["flow"].value("url", ""));
    ASSERT_TRUE(back && back->status == 200);
    ASSERT_EQ(status()["loggedIn"], true);
  }

  // Starts a run on the plan and returns it once it has ended.
  Json run(const std::string& prompt) {
    const Reply created = call("POST", "/runs",
                               Json{{"prompt", prompt},
                                    {"projectId", project_},
                                    {"engine", "pi"},
                                    {"provider", {{"provider", "openai-codex"}, {"modelId", "gpt-5.5"}}},
                                    {"budget", Json::object()},
                                    {"thinking", "low"}});
    EXPECT_EQ(created.status / 100, 2) << created.body;
    return wait_run(created.body.value("runId", ""));
  }

  loop_testing::ModelStandin model_;
};

TEST_F(ChatGptRunHttp, ARunOnThePlanWritesAFileThroughTheResponsesApiAndCompletes) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // The tool call is streamed in two chunks: the first carries id, name and the first half of the
  // arguments, the second the rest; the run must join them into one write_file call.
  model_.play(
      {{"turns",
        {{{"chunks",
           {{{"reasoning", "A cube file."}},
            {{"text", "Writing it."}},
            {{"tool_call",
              {{"id", "call_w1"}, {"name", "write_file"}, {"arguments", R"({"file_path":"src/Cube.jsx",)"}}}},
            {{"tool_call", {{"arguments", R"("content":"red\n"})"}}}}}},
          {"usage", {{"input", 300}, {"output", 20}, {"cache_read", 100}}}},
         loop_testing::text_turn("The cube is in.")}}});

  const Json done = run("Add a red cube");
  EXPECT_EQ(done["state"], "completed") << done.dump(1);
  EXPECT_EQ(loop_testing::read_text(folder_ / "src/Cube.jsx"), "red\n");
  EXPECT_EQ(of_kind(done, "completion").at(0)["status"], "success");
  EXPECT_EQ(of_kind(done, "usage").at(0)["usage"]["input"], 300);

  // Both calls went to the backend as the plan's account, the second with the tool's result.
  const Json requests = model_.requests();
  // Two calls: the one that asked for the write and the one that returned its result.
  ASSERT_EQ(requests.size(), 2u) << requests.dump(1);
  for (const Json& request : requests) {
    EXPECT_EQ(request["path"], "/v1/responses");
    // Each call carries the access token held in the session file as a bearer token.
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + session()["accessToken"].get<std::string>());
    EXPECT_EQ(request["headers"]["chatgpt-account-id"], "account-1");
    EXPECT_EQ(request["body"]["store"], false);
    EXPECT_EQ(request["body"]["model"], "gpt-5.5");
  }
  const Json& input = requests[1]["body"]["input"];
  ASSERT_FALSE(input.empty());
  // The second call's last input item is the tool's output, linked to the call by its id.
  EXPECT_EQ(input.back()["type"], "function_call_output");
  EXPECT_EQ(input.back()["call_id"], "call_w1");
  // The token is the service's own: it shows in no event of the run.
  EXPECT_EQ(done.dump().find(session()["accessToken"].get<std::string>()), std::string::npos);
}

TEST_F(ChatGptRunHttp, AnExpiredAccessTokenIsRefreshedBeforeTheModelIsCalled) {
  issuer_.play({{"expires_in", 0}});
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // Counts the token requests made during sign-in, so any new one below comes from the run.
  const std::size_t before = issuer_.requests().size();
  model_.play({{"turns", {loop_testing::text_turn("Hello.")}}});

  const Json done = run("Say hello");
  EXPECT_EQ(done["state"], "completed") << done.dump(1);
  const Json token_requests = issuer_.requests();
  ASSERT_GT(token_requests.size(), before);
  EXPECT_EQ(token_requests.back()["grant_type"], "refresh_token");
  // The call went with the token the refresh gave, the one the service now keeps.
  const Json requests = model_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The model call used the token now in the session file, the one the refresh gave.
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + session()["accessToken"].get<std::string>());
}

TEST_F(ChatGptRunHttp, ASessionTheBackendNoLongerTakesAsksForANewSignIn) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // The backend answers the first call with a 401.
  model_.play({{"turns",
                {{{"error",
                   {{"status", 401},
                    {"message", "Your authentication token has been invalidated."},
                    {"type", "invalid_request_error"}}}}}}});
  const Json done = run("Say hello");
  EXPECT_EQ(done["state"], "failed") << done.dump(1);
  const std::string error = of_kind(done, "error").at(0).value("message", "");
  EXPECT_NE(error.find("token has been invalidated"), std::string::npos) << error;
  // The error keeps the backend's message and adds where to sign in again.
  EXPECT_NE(error.find("Sign in with ChatGPT again in Settings → AI for the agent"), std::string::npos)
      << error;
}

TEST_F(ChatGptRunHttp, ARunWhileSignedOutTellsWhereToSignIn) {
  const Json done = run("Add a red cube");
  EXPECT_EQ(done["state"], "failed") << done.dump(1);
  const std::string error = of_kind(done, "error").at(0).value("message", "");
  EXPECT_NE(error.find("Sign in with ChatGPT in Settings → AI for the agent"), std::string::npos) << error;
  // Without a session the run fails before any model call.
  EXPECT_TRUE(model_.requests().empty());
}

}  // namespace
}  // namespace tessary::agent::runs
