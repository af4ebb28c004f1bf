// Tessary's hosted agent as the service uses it: its offer, read for the client, and runs of the built-in
// agent on provider `tessary`, against a small hosted service played by the test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

using loop_testing::MemoryChannel;
using Reply = testing::ReplyOf<Json>;

// The hosted service's agent routes: a fixed offer, and chat completions that answer one short text
// (or refuse with `refusal` when it is set). Keeps what each request brought.
class HostedStandin {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    Json body;
  };

  // The models route answers whatever offer() last set. The completions route either refuses or
  // streams three events: one "Done." delta, a stop finish and the end marker.
  HostedStandin() {
    server_.Get("/api/agent/models", [this](const httplib::Request& req, httplib::Response& res) {
      // remember() takes the lock itself, so it has to run before this lock. A second lock on the
      // same thread would deadlock.
      remember(req);
      std::lock_guard lock(mutex_);
      res.status = offer_status_;
      res.set_content(offer_, "application/json");
    });
    server_.Post("/api/agent/v1/chat/completions", [this](const httplib::Request& req,
                                                          httplib::Response& res) {
      remember(req);
      std::lock_guard lock(mutex_);
      // 0 means answer normally. Any other value is sent back as the refusal status.
      if (refusal_ != 0) {
        res.status = refusal_;
        res.set_content(R"({"error":{"message":"refused by the hosted agent"}})", "application/json");
        return;
      }
      res.set_content(
          "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Done.\"},\"finish_reason\":null}]}\n\n"
          "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
          "data: [DONE]\n\n",
          "text/event-stream");
    });
    // Binding first fixes the port for address(), and waiting until it runs means no request races
    // startup.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_until([this] { return server_.is_running(); });
  }
  ~HostedStandin() {
    server_.stop();
    thread_.join();
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void offer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    offer_status_ = status;
    offer_ = std::move(body);
  }
  void refuse(int status) {
    std::lock_guard lock(mutex_);
    refusal_ = status;
  }
  // Returns a copy taken under the lock, since the server thread keeps appending.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.path, req.get_header_value("Authorization"), Json::parse(req.body, nullptr, false)});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  int offer_status_ = 200;
  // The default offer: available, one model and no prices.
  std::string offer_ = R"({"available":true,"models":["tessary-large"],"prices":{}})";
  int refusal_ = 0;
  std::vector<Seen> seen_;
};

class HostedAgentHttp : public testing::ServiceFixture {
 protected:
  Reply offer() { return testing::reply_of<Json>(send("GET", "/models/tessary")); }
  HostedStandin hosted_;
};

TEST_F(HostedAgentHttp, PassesOnTheOfferAsTheClientReadsIt) {
  // Besides the model list and prices, this offer carries a number and an empty string as model
  // names, a price given as a string, a price entry that is not an object, and a balance. The
  // expected reply keeps only the two named models and the one fully numeric price.
  hosted_.offer(200, R"({
    "available": true,
    "models": ["tessary-large", 7, "", "tessary-small"],
    "prices": {"tessary-large": {"inputCredits": 3, "outputCredits": 12.5},
               "tessary-small": {"inputCredits": "1"}, "odd": 4},
    "balance": 100})");
  // Set before start() so the service picks it up when it launches.
  env_["TESSARY_HOSTED_URL"] = hosted_.address();
  ASSERT_NO_FATAL_FAILURE(start());

  const Reply reply = offer();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, Json::parse(R"({"available": true, "models": ["tessary-large", "tessary-small"],
      "prices": {"tessary-large": {"inputCredits": 3, "outputCredits": 12.5}}})"));
  ASSERT_FALSE(hosted_.seen().empty());
  // The offer is public: no token goes with it.
  EXPECT_EQ(hosted_.seen().front().authorization, "");
}

TEST_F(HostedAgentHttp, OffersNothingWhenTheHostedServiceCannotTell) {
  const Json nothing = {{"available", false}, {"models", Json::array()}, {"prices", Json::object()}};
  // A refusal, a page that is not JSON and JSON of the wrong shape all read as nothing on offer,
  // still with status 200.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {503, R"({"error":"down"})"}, {200, "<html>a captive portal</html>"}, {200, "[1, 2]"}}) {
    hosted_.offer(status, body);
    env_["TESSARY_HOSTED_URL"] = hosted_.address();
    ASSERT_NO_FATAL_FAILURE(start());
    const Reply reply = offer();
    EXPECT_EQ(reply.status, 200) << body;
    EXPECT_EQ(reply.body, nothing) << body;
  }
  // Nobody listens at the address.
  env_["TESSARY_HOSTED_URL"] = "http://127.0.0.1:9";
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(offer().body, nothing);
}

class HostedAgentRun : public ::testing::Test {
 protected:
  EngineOutcome run(MemoryChannel& channel) {
    RunRequest request;
    request.prompt = "Add a red cube";
    request.project_id = "p1";
    // The provider carries its own address, where nobody listens. The run still completes only
    // because the engine talks to settings.hosted_url.
    request.provider = ProviderChoice{"tessary", "tessary-large", token, "http://127.0.0.1:9/v1"};
    EngineSettings settings;
    settings.hosted_url = hosted.address();
    return run_engine(request, project, channel, settings);
  }
  static std::string error_text(const MemoryChannel& channel) {
    const auto errors = channel.of_kind("error");
    return errors.empty() ? "" : errors.back().dump();
  }

  testing::TempDir temp;
  HostedStandin hosted;
  RunProject project = loop_testing::make_project(temp.path());
  std::string token = "eyJ.account-access-token.sig";
};

TEST_F(HostedAgentRun, TalksToTheHostedAgentWithTheAccountsToken) {
  MemoryChannel channel;
  EXPECT_EQ(run(channel), EngineOutcome::completed) << error_text(channel);
  const auto seen = hosted.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The hosted service the app is set up with, never an address the request brought.
  EXPECT_EQ(seen[0].path, "/api/agent/v1/chat/completions");
  EXPECT_EQ(seen[0].authorization, "Bearer " + token);
  EXPECT_EQ(seen[0].body.value("model", ""), "tessary-large");
}

TEST_F(HostedAgentRun, ARefusalOfTheAccountEndsTheRunInTheUsersWords) {
  for (const auto& [status, words] : std::vector<std::pair<int, std::string>>{
           {401, "signed out"}, {402, "Credits are used up"}, {0, "signed out"}}) {
    MemoryChannel channel;
    hosted.refuse(status);
    // The 401 and 402 cases use an expired token, and the 0 case has none.
    token = status == 0 ? "" : "eyJ.expired.sig";
    EXPECT_EQ(run(channel), EngineOutcome::failed) << status;
    EXPECT_NE(error_text(channel).find(words), std::string::npos) << status << ": " << error_text(channel);
  }
  // Without a token nothing was sent.
  EXPECT_EQ(hosted.seen().size(), 2u);
}

}  // namespace
}  // namespace tessary::agent::runs
