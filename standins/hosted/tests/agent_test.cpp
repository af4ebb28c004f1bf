// The hosted agent forwards to the scripted model stand-in, passes streams on as they come and charges each
// request's usage in Credits at the model's prices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

// The scripted model provider the hosted agent forwards to.
class ModelStandin {
 public:
  ModelStandin() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("cannot make a pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(TESSARY_MODEL_STANDIN, TESSARY_MODEL_STANDIN, static_cast<char*>(nullptr));
      // If exec fails, the child exits at once. The parent then reads end of file, gets no PORT=
      // line, and throws.
      _exit(127);
    }
    // The parent closes its copy of the write end. Otherwise the read below could not see end of
    // file if the child dies.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // The first line must read like "PORT=41234", and the number after the five-character prefix
    // becomes the port.
    if (!line.starts_with("PORT=")) throw std::runtime_error("the model stand-in did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  // Terminates the child and waits for it, so no exited process is left behind.
  ~ModelStandin() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  void play(const Json& script) {
    httplib::Client client("127.0.0.1", port_);
    const auto result = client.Post("/script", script.dump(), "application/json");
    ASSERT_TRUE(result && result->status == 200);
  }
  Json requests() {
    httplib::Client client("127.0.0.1", port_);
    const auto result = client.Get("/requests");
    return result ? Json::parse(result->body) : Json::array();
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Prices that make the arithmetic easy to follow: per million tokens, 2 Credits read and 10 written.
std::string prices_file(const std::filesystem::path& folder) {
  const auto file = folder / "prices.json";
  std::ofstream(file) << Json{{"standin-small", {{"inputCredits", 2}, {"outputCredits", 10}}}}.dump();
  return file.string();
}

// model is declared before standin, so it is built first. That way its port is known when
// standin's arguments call model.base().
struct AgentSetup {
  ModelStandin model;
  Standin standin{{"--agent-upstream", model.base(), "--agent-upstream-key", "sk-upstream-secret",
                   "--starting-credits", "5", "--prices",
                   prices_file(std::filesystem::path(::testing::TempDir()))}};
};

// One turn uses 500000 tokens read and 100000 written, which at the test prices costs 1 + 1 = 2
// Credits.
const Json reply_turn = {{"chunks", {{{"text", "Hello "}}, {{"text", "there"}}}},
                         {"usage", {{"input", 500000}, {"output", 100000}}}};

Json chat(bool stream) {
  return {
      {"model", "standin-small"}, {"stream", stream}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
}

TEST(HostedAgent, OffersItsModelsWithPricesAndSaysWhenItIsNotAvailable) {
  AgentSetup setup;
  const Reply offer = setup.standin.get("/api/agent/models");
  EXPECT_EQ(offer.status, 200);
  EXPECT_EQ(offer.json["available"], true);
  EXPECT_EQ(offer.json["models"], Json::array({"standin-small"}));
  EXPECT_EQ(offer.json["prices"]["standin-small"]["outputCredits"], 10);

  Standin without_upstream;
  const Reply none = without_upstream.get("/api/agent/models");
  EXPECT_EQ(none.json["available"], false);
  EXPECT_FALSE(none.json["models"].empty()) << "the default price table still names its models";
  const Session session = without_upstream.sign_in("noupstream@example.org");
  const Reply refused = without_upstream.post(
      "/api/agent/v1/chat/completions", {{"model", none.json["models"][0]}, {"messages", Json::array()}},
      session.access_token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_FALSE(refused.json["error"]["message"].get<std::string>().empty());
}

TEST(HostedAgent, ForwardsAStreamAndChargesItsUsage) {
  AgentSetup setup;
  setup.model.play({{"turns", {reply_turn}}});
  const Session session = setup.standin.sign_in("runner@example.org");
  ASSERT_EQ(setup.standin.get("/api/credits", session.access_token).json["credits"], 5);

  // With stream set, the reply passes on the model's event stream, ending in the [DONE] line.
  const Reply reply = setup.standin.post("/api/agent/v1/chat/completions", chat(true), session.access_token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.header("Content-Type").find("text/event-stream"), std::string::npos);
  EXPECT_NE(reply.body.find("Hello "), std::string::npos);
  EXPECT_NE(reply.body.find("there"), std::string::npos);
  EXPECT_NE(reply.body.find("data: [DONE]"), std::string::npos);

  // 500k read at 2 and 100k written at 10 per million: 1 + 1 Credits.
  EXPECT_EQ(setup.standin.get("/api/credits", session.access_token).json["credits"], 3);
  const Json sent = setup.model.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The upstream key from the command line is sent to the provider. Usage is also requested on
  // streams, so the usage can be charged.
  EXPECT_EQ(sent[0]["headers"]["Authorization"], "Bearer sk-upstream-secret");
  EXPECT_EQ(sent[0]["body"]["stream_options"]["include_usage"], true);
  EXPECT_EQ(sent[0]["body"]["messages"][0]["content"], "hi");
}

TEST(HostedAgent, ChargesAWholeReplyAndRefusesWhenCreditsAreUsedUp) {
  AgentSetup setup;
  setup.model.play({{"turns", {reply_turn, reply_turn}}});
  const Session session = setup.standin.sign_in("spender@example.org");
  const Reply whole = setup.standin.post("/api/agent/v1/chat/completions", chat(false), session.access_token);
  ASSERT_EQ(whole.status, 200) << whole.body;
  // Without stream, the chunks are joined into one message content. The charge is the same 2
  // Credits, leaving 5 - 2 = 3.
  EXPECT_EQ(whole.json["choices"][0]["message"]["content"], "Hello there");
  EXPECT_EQ(setup.standin.get("/api/credits", session.access_token).json["credits"], 3);

  ASSERT_EQ(setup.standin.post("/standin/credits", {{"email", "spender@example.org"}, {"credits", 0}}).status,
            200);
  // Both the streaming and the whole-reply path must refuse with 402 at a zero balance.
  for (const bool stream : {true, false}) {
    const Reply refused =
        setup.standin.post("/api/agent/v1/chat/completions", chat(stream), session.access_token);
    EXPECT_EQ(refused.status, 402) << refused.body;
    EXPECT_NE(refused.json["error"]["message"].get<std::string>().find("Credits"), std::string::npos);
  }
  // Nothing reached the provider after the balance ran out.
  EXPECT_EQ(setup.model.requests().size(), 1u);
}

TEST(HostedAgent, RefusesRequestsItCannotServe) {
  AgentSetup setup;
  const Session session = setup.standin.sign_in("picky@example.org");
  struct Case {
    std::string what;
    Reply reply;
    int status;
  };
  // Each case is requested when the vector is built. A bad model, bad JSON or a missing token is
  // refused before anything is forwarded, which the zero request count below confirms.
  const std::vector<Case> cases = {
      {"no token", setup.standin.post("/api/agent/v1/chat/completions", chat(true)), 401},
      {"no token for the model list", setup.standin.get("/api/agent/v1/models"), 401},
      {"a model not offered",
       setup.standin.post("/api/agent/v1/chat/completions", {{"model", "gpt-2"}, {"stream", true}},
                          session.access_token),
       400},
      {"not JSON",
       setup.standin.request("POST", "/api/agent/v1/chat/completions", "{", "application/json",
                             {{"Authorization", "Bearer " + session.access_token}}),
       400},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
  const Reply models = setup.standin.get("/api/agent/v1/models", session.access_token);
  EXPECT_EQ(models.json["data"][0]["id"], "standin-small");
  EXPECT_EQ(setup.model.requests().size(), 0u);
}

TEST(HostedAgent, PassesTheStreamOnBeforeTheModelHasFinished) {
  AgentSetup setup;
  // The model sends its first words and then keeps the stream open until the reader goes away.
  setup.model.play({{"turns", {{{"chunks", {{{"text", "first words"}}}}, {"hang", true}}}}});
  const Session session = setup.standin.sign_in("eager@example.org");
  httplib::Client client("127.0.0.1", setup.standin.port());
  // The 60-second read timeout bounds the wait if the words never arrive.
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Request request;
  request.method = "POST";
  request.path = "/api/agent/v1/chat/completions";
  request.body = chat(true).dump();
  request.set_header("Content-Type", "application/json");
  request.set_header("Authorization", "Bearer " + session.access_token);
  std::string seen;
  // The receiver gathers the body as it arrives. It returns false once "first words" has been
  // seen, which makes httplib stop reading and return while the model is still hanging.
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
    seen.append(data, length);
    return seen.find("first words") == std::string::npos;
  };
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  // The outcome of send is not checked, since stopping early through the receiver is expected
  // here.
  client.send(request, response, error);
  EXPECT_NE(seen.find("first words"), std::string::npos) << seen;
  // The stand-in still answers others once that reader has gone.
  EXPECT_EQ(setup.standin.get("/api/credits", session.access_token).status, 200);
}

}  // namespace
}  // namespace hosted_test
