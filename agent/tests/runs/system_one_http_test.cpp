// The System One provider test through the real service, with the scripted model stand-in as the judge.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "agent_loop_support.hpp"
#include "service_fixture.hpp"

namespace tessary::agent::runs {
namespace {

using loop_testing::ModelStandin;
using Reply = testing::ReplyOf<Json>;

Json sure_answer(bool yes) {
  return {{"chunks", Json::array({{{"text", yes ? "Yes" : "No"}}})},
          {"logprobs", Json::array({{{"token", yes ? "Yes" : "No"}, {"logprob", std::log(0.95)}},
                                    {{"token", yes ? "No" : "Yes"}, {"logprob", std::log(0.05)}}})}};
}

class SystemOneTestHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  Reply test(const Json& body) {
    return testing::reply_of<Json>(send("POST", "/system-one/test", body.dump()));
  }

  ModelStandin judge;
};

TEST_F(SystemOneTestHttp, JudgesTheSampleCommandsThroughTheRulesFloor) {
  // Harmless, not harmless, and a removal the judge calls harmless but the rules keep for the user.
  judge.play({{"turns", {sure_answer(true), sure_answer(false), sure_answer(true)}}});

  const Reply reply = test({{"mode", "assist"},
                            {"providers",
                             {{{"kind", "openai-compatible"},
                               {"baseUrl", judge.base_url()},
                               {"model", "judge-small"},
                               {"label", "judge-small @ 127.0.0.1"}}}}});

  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body["answered"], true);
  const Json& results = reply.body["results"];
  ASSERT_EQ(results.size(), 3u) << reply.body;
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "auto_approve"}, {true, "ask"}, {false, "ask"}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(results[i].dump());
    EXPECT_EQ(results[i]["ok"], expected[i].first);
    EXPECT_EQ(results[i]["action"], expected[i].second);
    EXPECT_EQ(results[i]["provider"], "judge-small @ 127.0.0.1");
    EXPECT_EQ(results[i]["confidenceSource"], "logprobs");
    EXPECT_TRUE(results[i]["ms"].is_number());
    EXPECT_FALSE(results[i]["label"].get<std::string>().empty());
  }
  EXPECT_EQ(judge.requests().size(), 3u);
}

TEST_F(SystemOneTestHttp, ShadowAndSilentProvidersApproveNothing) {
  judge.play({{"turns", {sure_answer(true), sure_answer(true), sure_answer(true)}}});
  const Json provider = {{"kind", "openai-compatible"}, {"baseUrl", judge.base_url()}, {"model", "m"}};

  const Reply shadow = test({{"mode", "shadow"}, {"providers", {provider}}});
  ASSERT_EQ(shadow.status, 200) << shadow.body;
  EXPECT_EQ(shadow.body["answered"], true);
  for (const Json& result : shadow.body["results"]) EXPECT_EQ(result["action"], "ask") << result;

  // Where Tessary's hosted service cannot be reached, its model does not answer: the rules do.
  const Reply hosted =
      test({{"mode", "assist"}, {"providers", {{{"kind", "tessary"}, {"accessToken", "at"}}}}});
  ASSERT_EQ(hosted.status, 200) << hosted.body;
  EXPECT_EQ(hosted.body["answered"], false);
  for (const Json& result : hosted.body["results"]) {
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["action"], "ask");
    EXPECT_EQ(result["provider"], "rules");
  }
}

// The service's own hosted address serves provider `tessary`: an offer and a sure "Yes" from its agent.
class SystemOneHostedHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    server_.Get("/api/agent/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"available":true,"models":["hosted-judge"]})", "application/json");
    });
    server_.Post(
        "/api/agent/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mutex_);
            asked_.push_back({req.get_header_value("Authorization"), Json::parse(req.body, nullptr, false)});
          }
          const Json token = {
              {"token", "Yes"}, {"logprob", std::log(0.97)}, {"top_logprobs", sure_answer(true)["logprobs"]}};
          const Json choice = {{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", "Yes"}}},
                               {"logprobs", {{"content", Json::array({token})}}}};
          res.set_content(Json{{"choices", Json::array({choice})}}.dump(), "application/json");
        });
    const int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_until([this] { return server_.is_running(); });
    env_["TESSARY_HOSTED_URL"] = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_NO_FATAL_FAILURE(start());
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> asked_;
};

TEST_F(SystemOneHostedHttp, TessarysModelAnswersThroughTheServicesHostedAddress) {
  const Reply reply = testing::reply_of<Json>(
      send("POST", "/system-one/test",
           Json{{"mode", "assist"}, {"providers", {{{"kind", "tessary"}, {"accessToken", "at-7"}}}}}.dump()));

  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body["answered"], true);
  for (const Json& result : reply.body["results"]) {
    EXPECT_EQ(result["provider"], "tessary") << result;
    EXPECT_EQ(result["confidenceSource"], "logprobs") << result;
  }
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(asked_.empty());
  for (const auto& [authorization, body] : asked_) {
    EXPECT_EQ(authorization, "Bearer at-7");
    EXPECT_EQ(body["model"], "hosted-judge");
  }
}

TEST_F(SystemOneTestHttp, RefusesABodyThatIsNoSystemOneSettingInTheUsersWords) {
  for (const auto& [body, words] : std::vector<std::pair<Json, std::string>>{
           {{{"mode", "sometimes"}, {"providers", Json::array()}}, "choose assist, shadow or off"},
           {{{"mode", "assist"}, {"providers", {{{"kind", "openai-compatible"}}}}}, "needs a base URL"},
           {{{"mode", "assist"}, {"providers", "vur"}}, "must be a list"}}) {
    const Reply reply = test(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_NE(reply.body.value("error", "").find(words), std::string::npos) << reply.body;
  }
}

}  // namespace
}  // namespace tessary::agent::runs
