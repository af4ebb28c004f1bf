/*
 * Tests the model client against a scripted provider run as a child process. Each test starts
 * ModelStandin, posts a script of turns with play, calls stream_chat or list_models, then checks
 * what the StreamHandlers saw, the returned Reply and the requests the server recorded. The
 * EveryApi suite runs shared behaviour once for each of three API kinds. The remaining tests check
 * how each API encodes its request, the provider table, and how the server picks a turn for each
 * request.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "llm/model_client.hpp"

namespace tessary::agent::llm {
namespace {

using Json = nlohmann::json;

// The scripted model provider, started for one test and stopped with it.
class ModelStandin {
 public:
  // Forks and runs the program named by TESSARY_MODEL_STANDIN with its standard output on a pipe,
  // passing the script file as the only argument when one is given. It then blocks until the first
  // line arrives, which must read "PORT=" and a number. If exec fails, the child exits with 127,
  // the pipe ends with no line, and the constructor throws.
  explicit ModelStandin(const std::string& script_file = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe, so the parent can read the port it
      // announces.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (script_file.empty()) {
        execl(TESSARY_MODEL_STANDIN, TESSARY_MODEL_STANDIN, static_cast<char*>(nullptr));
      } else {
        execl(TESSARY_MODEL_STANDIN, TESSARY_MODEL_STANDIN, script_file.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    // The parent closes its write end, so a child that dies before writing gives end of file
    // instead of a read that never returns.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (!line.starts_with("PORT=")) throw std::runtime_error("the model stand-in did not start: " + line);
    // The port is the text after the five characters of "PORT="; std::stoi throws if it is not a
    // number.
    port_ = std::stoi(line.substr(5));
  }
  // Sends SIGTERM, then waits so the child is reaped before the next test starts.
  ~ModelStandin() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The /v1 suffix belongs to the base URL; requests then reach paths such as /v1/chat/completions
  // and /v1/messages, as checked below.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // Replaces the server's script. ASSERT_TRUE returns only from this void helper, so a failed
  // upload marks the test failed while the caller carries on.
  void play(const Json& script) {
    httplib::Client client("127.0.0.1", port_);
    const auto result = client.Post("/script", script.dump(), "application/json");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
  }

  // Returns the JSON array of received requests in arrival order; tests read each entry's path,
  // headers and body.
  Json requests() {
    httplib::Client client("127.0.0.1", port_);
    const auto result = client.Get("/requests");
    if (!result || result->status != 200) throw std::runtime_error("no requests");
    return Json::parse(result->body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The provider that speaks each API.
const char* provider_of(ApiKind api) {
  // openai_compatible falls to the default, so it maps to "openai".
  switch (api) {
    case ApiKind::anthropic:
      return "anthropic";
    case ApiKind::openai_responses:
      return "openai-codex";
    default:
      return "openai";
  }
}

// The default key is distinctive so a test can check that it never appears in an error.
Endpoint endpoint(const ModelStandin& standin, ApiKind api, std::string key = "sk-test-key") {
  return endpoint_for(provider_of(api), std::move(key), standin.base_url());
}

// What the handlers saw, in order.
struct Recorder {
  // Holds each handler call as "kind:payload", so one list shows the order across reasoning, text
  // and tool calls.
  std::vector<std::string> log;
  std::vector<ToolCall> calls;
  std::vector<Usage> usages;

  StreamHandlers handlers() {
    StreamHandlers h;
    h.on_text = [this](std::string_view text) { log.push_back("text:" + std::string(text)); };
    h.on_reasoning = [this](std::string_view text) { log.push_back("reasoning:" + std::string(text)); };
    h.on_tool_call = [this](const ToolCall& call) {
      log.push_back("tool:" + call.name);
      calls.push_back(call);
    };
    h.on_usage = [this](const Usage& usage) { usages.push_back(usage); };
    return h;
  }
};

// A conversation that already went one round through a tool, so both encodings of history are exercised.
Conversation earlier_round() {
  // Builds a system prompt, a user turn, an assistant turn with text, reasoning, two stored
  // reasoning blocks and one tool call, the tool's result, and a new user turn. The Anthropic test
  // expects the stored blocks sent back verbatim, while the OpenAI-compatible test expects
  // reasoning left out.
  Conversation conversation;
  conversation.system = "You build XR scenes.";
  conversation.messages.push_back(Message::user("Add a cube"));
  Message assistant;
  assistant.role = Role::assistant;
  assistant.text = "Looking first.";
  assistant.reasoning = "I should read the scene.";
  assistant.reasoning_blocks =
      R"([{"type":"thinking","thinking":"I should read the scene.","signature":"sig-1"},)"
      R"({"type":"redacted_thinking","data":"opaque"}])";
  assistant.tool_calls.push_back({"call_0", "read_file", R"({"path":"scene.tsx"})"});
  conversation.messages.push_back(assistant);
  conversation.messages.push_back(Message::tool_result("call_0", "export const Scene = () => null;"));
  conversation.messages.push_back(Message::user("Make it red"));
  return conversation;
}

// Defines one tool whose schema requires "path"; both request encodings are checked for carrying
// that list through.
std::vector<ToolDefinition> tools() {
  return {
      {"write_file", "Writes a file of the project",
       R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path"]})"}};
}

// The tool call arrives in three chunks: only the first has an id and name, and the later ones
// extend its arguments, which join into {"path":"scene.tsx","content":"<mesh/>"}. The usage
// carries a cost, which only the OpenAI-compatible client passes on.
const Json kToolTurn = {
    {"write_size", 7},  // the stand-in writes in 7-byte pieces, so messages arrive cut anywhere
    {"chunks",
     {{{"reasoning", "Need a "}},
      {{"reasoning", "red cube."}},
      {{"text", "Adding "}},
      {{"text", "it now."}},
      {{"tool_call", {{"id", "call_1"}, {"name", "write_file"}, {"arguments", "{\"path\":\"sc"}}}},
      {{"tool_call", {{"arguments", "ene.tsx\",\"content\":"}}}},
      {{"tool_call", {{"arguments", "\"<mesh/>\"}"}}}}}},
    {"usage", {{"input", 120}, {"output", 42}, {"cache_read", 1000}, {"cost", 0.0125}}}};

// Parameterized by ApiKind; the name generator at the instantiation gives each instance a readable
// suffix.
class EveryApi : public ::testing::TestWithParam<ApiKind> {};

TEST_P(EveryApi, StreamsReasoningTextAToolCallAssembledFromPiecesAndUsage) {
  ModelStandin standin;
  standin.play({{"turns", {kToolTurn}}});
  CallOptions options;
  options.model = "standin-large";
  options.reasoning = ReasoningLevel::high;
  CancelToken cancel;
  Recorder recorder;
  const Reply reply = stream_chat(endpoint(standin, GetParam()), earlier_round(), tools(), options,
                                  recorder.handlers(), cancel);

  ASSERT_EQ(reply.outcome, Outcome::completed) << reply.error;
  // All three APIs must report "tool_calls" here, so each client turns its own ending into this
  // one word.
  EXPECT_EQ(reply.finish_reason, "tool_calls");
  const std::vector<std::string> expected = {"reasoning:Need a ", "reasoning:red cube.", "text:Adding ",
                                             "text:it now.", "tool:write_file"};
  EXPECT_EQ(recorder.log, expected);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].id, "call_1");
  EXPECT_EQ(Json::parse(recorder.calls[0].arguments), Json({{"path", "scene.tsx"}, {"content", "<mesh/>"}}));
  // The message joins the streamed pieces, while the handlers received each piece on its own.
  EXPECT_EQ(reply.message.text, "Adding it now.");
  EXPECT_EQ(reply.message.reasoning, "Need a red cube.");
  ASSERT_EQ(reply.message.tool_calls.size(), 1u);

  ASSERT_EQ(recorder.usages.size(), 1u);
  const Usage& usage = recorder.usages[0];
  EXPECT_EQ(usage.input_tokens, 120);
  EXPECT_EQ(usage.output_tokens, 42);
  EXPECT_EQ(usage.cache_read_tokens, 1000);
  // Only the OpenAI-compatible API reports a cost. Each of the other two must instead keep the
  // reasoning in its own replayable form: a Responses reasoning item with a summary, or a thinking
  // block carrying the server's signature.
  if (GetParam() == ApiKind::openai_compatible) {
    ASSERT_TRUE(usage.cost_usd.has_value());
    EXPECT_DOUBLE_EQ(*usage.cost_usd, 0.0125);
  } else if (GetParam() == ApiKind::openai_responses) {
    EXPECT_FALSE(usage.cost_usd.has_value());
    EXPECT_EQ(Json::parse(reply.message.reasoning_blocks),
              Json::parse(R"([{"type":"reasoning","id":"item_0",)"
                          R"("summary":[{"type":"summary_text","text":"Need a red cube."}]}])"));
  } else {
    EXPECT_FALSE(usage.cost_usd.has_value());
    EXPECT_EQ(Json::parse(reply.message.reasoning_blocks),
              Json::parse(
                  R"([{"type":"thinking","thinking":"Need a red cube.","signature":"standin-signature"}])"));
  }
}

TEST_P(EveryApi, KeepsSeveralToolCallsApartInTheirOrder) {
  ModelStandin standin;
  standin.play(
      {{"turns",
        {{{"chunks",
           {{{"tool_call", {{"id", "call_a"}, {"name", "read_file"}, {"arguments", "{\"path\":"}}}},
            {{"tool_call", {{"arguments", "\"a.ts\"}"}}}},
            {{"tool_call", {{"id", "call_b"}, {"name", "list_files"}}}},
            {{"tool_call",
              {{"id", "call_c"}, {"name", "read_file"}, {"arguments", "{\"path\":\"c.ts\"}"}}}}}}}}}});
  CancelToken cancel;
  Recorder recorder;
  const Reply reply =
      stream_chat(endpoint(standin, GetParam()), earlier_round(), tools(), {}, recorder.handlers(), cancel);
  ASSERT_EQ(reply.outcome, Outcome::completed) << reply.error;
  EXPECT_EQ(reply.finish_reason, "tool_calls");
  // A chunk with a new id starts a new call, and one without an id extends the last. So call_b,
  // which has no arguments, must stay apart from call_a and call_c.
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0].id, "call_a");
  EXPECT_EQ(recorder.calls[0].arguments, R"({"path":"a.ts"})");
  EXPECT_EQ(recorder.calls[1].id, "call_b");
  EXPECT_EQ(recorder.calls[1].name, "list_files");
  EXPECT_EQ(recorder.calls[1].arguments, "{}") << "a call without arguments gets an empty object";
  EXPECT_EQ(recorder.calls[2].id, "call_c");
  EXPECT_EQ(recorder.calls[2].arguments, R"({"path":"c.ts"})");
  EXPECT_EQ(reply.message.tool_calls.size(), 3u);
}

TEST_P(EveryApi, ReportsTheProvidersOwnMessageWithTheHttpStatus) {
  ModelStandin standin;
  standin.play({{"turns",
                 {{{"error",
                    {{"status", 401},
                     {"message", "Incorrect API key provided"},
                     {"type", "authentication_error"}}}}}}});
  CancelToken cancel;
  // No tools, options or handlers are given, because the error path needs none.
  const Reply reply = stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, {}, cancel);
  EXPECT_EQ(reply.outcome, Outcome::failed);
  EXPECT_NE(reply.error.find("HTTP 401"), std::string::npos) << reply.error;
  EXPECT_NE(reply.error.find("Incorrect API key provided"), std::string::npos) << reply.error;
  EXPECT_EQ(reply.error.find("sk-test-key"), std::string::npos) << "the key must never show";
}

TEST_P(EveryApi, AStreamThatBreaksOffOrCarriesAnErrorFails) {
  ModelStandin standin;
  // The two turns serve the two calls in order: the first closes the connection after "Half", and
  // the second sends an error inside the stream.
  standin.play({{"turns",
                 {{{"chunks", {{{"text", "Half"}}}}, {"cut", true}},
                  {{"chunks", {{{"text", "Half"}}, {{"stream_error", "Overloaded, try again"}}}}}}}});
  CancelToken cancel;
  Recorder recorder;
  const Reply cut =
      stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, recorder.handlers(), cancel);
  EXPECT_EQ(cut.outcome, Outcome::failed);
  EXPECT_NE(cut.error.find("closed before the reply was complete"), std::string::npos) << cut.error;
  // Text received before the break is kept in the failed reply.
  EXPECT_EQ(cut.message.text, "Half");

  // The same token is reused, since it was never cancelled.
  const Reply broken = stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, {}, cancel);
  EXPECT_EQ(broken.outcome, Outcome::failed);
  EXPECT_NE(broken.error.find("Overloaded, try again"), std::string::npos) << broken.error;
}

TEST_P(EveryApi, AReplyThatIsNoEventStreamFailsSayingWhatCame) {
  ModelStandin standin;
  // Raw HTML with preamble false makes the server answer with something other than an event
  // stream.
  standin.play({{"turns",
                 {{{"chunks", {{{"raw", "<html>Welcome to the router</html>"}}}},
                   {"cut", true},
                   {"preamble", false}}}}});
  CancelToken cancel;
  const Reply reply = stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, {}, cancel);
  EXPECT_EQ(reply.outcome, Outcome::failed);
  // The error names the address and quotes what came back, so a wrong base URL shows in the
  // message.
  EXPECT_NE(reply.error.find("sent no reply stream from " + standin.base_url()), std::string::npos)
      << reply.error;
  EXPECT_NE(reply.error.find("Welcome to the router"), std::string::npos) << reply.error;
}

TEST_P(EveryApi, CancelFromAnotherThreadEndsAStreamThatIsStillOpen) {
  ModelStandin standin;
  // hang keeps the stream open after the text, so only the cancel can end this call.
  standin.play({{"turns", {{{"chunks", {{{"text", "Thinking about it"}}}}, {"hang", true}}}}});
  CancelToken cancel;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  StreamHandlers handlers;
  // Signals that streaming has begun, so the cancel lands while the connection is open rather than
  // before the request.
  handlers.on_text = [&](std::string_view) {
    std::lock_guard lock(mutex);
    started = true;
    changed.notify_all();
  };
  std::thread canceller([&] {
    std::unique_lock lock(mutex);
    // The predicate covers on_text firing before this thread starts waiting; without it, the wait
    // could miss the only notify and never end.
    changed.wait(lock, [&] { return started; });
    cancel.cancel();
  });
  const Reply reply = stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, handlers, cancel);
  // Joined only after stream_chat returns. If the cancel did not interrupt the open stream,
  // stream_chat would not return and the test would hang.
  canceller.join();
  EXPECT_EQ(reply.outcome, Outcome::cancelled);
  EXPECT_EQ(reply.message.text, "Thinking about it");

  // A cancelled token stops the next call before it sends anything.
  const Reply next = stream_chat(endpoint(standin, GetParam()), earlier_round(), {}, {}, {}, cancel);
  EXPECT_EQ(next.outcome, Outcome::cancelled);
  // Only the first request reached the server, so the second call sent nothing.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_P(EveryApi, AnUnreachableAddressFailsNamingIt) {
  // A port that was just free and is closed again.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the kernel choose a free port, getsockname reads it back, and close
  // releases it. Nothing listens there, so a connection to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
  const Endpoint target =
      endpoint_for(GetParam() == ApiKind::openai_compatible ? "custom" : provider_of(GetParam()), "k", base);

  CancelToken cancel;
  const Reply reply = stream_chat(target, earlier_round(), {}, {}, {}, cancel);
  EXPECT_EQ(reply.outcome, Outcome::failed);
  EXPECT_NE(reply.error.find("Could not reach " + base), std::string::npos) << reply.error;
  // list_models reports the same failure by throwing ModelError, with the address in its text.
  try {
    list_models(target);
    ADD_FAILURE() << "listing models of an unreachable address succeeded";
  } catch (const ModelError& error) {
    EXPECT_NE(std::string(error.what()).find(base), std::string::npos) << error.what();
  }
}

TEST_P(EveryApi, ListsModelsWithTheirNames) {
  ModelStandin standin;
  standin.play(
      {{"turns", Json::array()},
       {"models", {{{"id", "claude-sonnet-5"}, {"name", "Claude Sonnet 5"}}, {{"id", "plain-model"}}}}});
  const auto models = list_models(endpoint(standin, GetParam()));
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "claude-sonnet-5");
  EXPECT_EQ(models[0].name, "Claude Sonnet 5");
  EXPECT_EQ(models[1].id, "plain-model");
  EXPECT_EQ(models[1].name, "");

  // A second play replaces the script, which now refuses the listing with 401.
  standin.play(
      {{"turns", Json::array()}, {"models_error", {{"status", 401}, {"message", "invalid x-api-key"}}}});
  try {
    list_models(endpoint(standin, GetParam()));
    ADD_FAILURE() << "a refused listing succeeded";
  } catch (const ModelError& error) {
    EXPECT_NE(std::string(error.what()).find("HTTP 401: invalid x-api-key"), std::string::npos)
        << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Api, EveryApi,
                         ::testing::Values(ApiKind::openai_compatible, ApiKind::anthropic,
                                           ApiKind::openai_responses),
                         [](const auto& info) {
                           // Test names end in Anthropic, Responses or OpenAI instead of the
                           // parameter index.
                           return std::string(info.param == ApiKind::anthropic          ? "Anthropic"
                                              : info.param == ApiKind::openai_responses ? "Responses"
                                                                                        : "OpenAI");
                         });

TEST(OpenAiCompatible, SendsTheConversationToolsReasoningAndKeyAsTheApiWants) {
  ModelStandin standin;
  standin.play({{"turns", {kToolTurn}}});
  CallOptions options;
  options.model = "standin-large";
  options.reasoning = ReasoningLevel::low;
  options.max_tokens = 4000;
  CancelToken cancel;
  ASSERT_EQ(stream_chat(endpoint(standin, ApiKind::openai_compatible), earlier_round(), tools(), options, {},
                        cancel)
                .outcome,
            Outcome::completed);

  // This test sent one request, so entry 0 is the whole exchange.
  const Json sent = standin.requests().at(0);
  EXPECT_EQ(sent["path"], "/v1/chat/completions");
  EXPECT_EQ(sent["headers"]["Authorization"], "Bearer sk-test-key");
  const Json& body = sent["body"];
  EXPECT_EQ(body["model"], "standin-large");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
  // ReasoningLevel::low is sent as reasoning_effort, and options.max_tokens as
  // max_completion_tokens.
  EXPECT_EQ(body["reasoning_effort"], "low");
  EXPECT_EQ(body["max_completion_tokens"], 4000);
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_EQ(body["tools"][0]["function"]["name"], "write_file");
  EXPECT_EQ(body["tools"][0]["function"]["parameters"]["required"], Json::array({"path"}));
  // The system prompt becomes the first message, and the tool result becomes a "tool" message tied
  // by tool_call_id. Neither the assistant's reasoning text nor its stored reasoning blocks are
  // sent on this API.
  const Json expected_messages = Json::parse(R"([
    {"role":"system","content":"You build XR scenes."},
    {"role":"user","content":"Add a cube"},
    {"role":"assistant","content":"Looking first.","tool_calls":[
      {"id":"call_0","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"scene.tsx\"}"}}]},
    {"role":"tool","tool_call_id":"call_0","content":"export const Scene = () => null;"},
    {"role":"user","content":"Make it red"}])");
  EXPECT_EQ(body["messages"], expected_messages);
}

TEST(OpenAiCompatible, TakesReasoningFromEitherFieldAndTheProvidersOwnReasoningSwitch) {
  ModelStandin standin;
  // The first turn streams reasoning under the "reasoning" field and the second only text; the
  // requests of both calls are inspected afterwards.
  standin.play({{"turns",
                 {{{"reasoning_field", "reasoning"}, {"chunks", {{{"reasoning", "hmm"}}, {{"text", "ok"}}}}},
                  {{"chunks", {{{"text", "ok"}}}}}}}});
  CancelToken cancel;
  CallOptions options;
  options.model = "m";
  Endpoint router = endpoint_for("openrouter", "k", standin.base_url());
  // options leaves reasoning at its default, which the checks below show is sent as medium.
  const Reply reply = stream_chat(router, earlier_round(), {}, options, {}, cancel);
  ASSERT_EQ(reply.outcome, Outcome::completed) << reply.error;
  EXPECT_EQ(reply.message.reasoning, "hmm");
  // A reply without a tool call ends with "stop".
  EXPECT_EQ(reply.finish_reason, "stop");

  options.reasoning = ReasoningLevel::off;
  Endpoint local = endpoint_for("custom", "", standin.base_url());
  // An empty Conversation and an empty key are both accepted.
  ASSERT_EQ(stream_chat(local, {}, {}, options, {}, cancel).outcome, Outcome::completed);

  const Json sent = standin.requests();
  // This provider gets a reasoning object instead of reasoning_effort and, with no max_tokens
  // option set, 8192 under max_tokens.
  EXPECT_EQ(sent[0]["body"]["reasoning"], Json({{"effort", "medium"}}));
  EXPECT_FALSE(sent[0]["body"].contains("reasoning_effort"));
  EXPECT_EQ(sent[0]["body"]["max_tokens"], 8192);
  EXPECT_FALSE(sent[1]["body"].contains("reasoning_effort")) << "reasoning off sends no effort";
  EXPECT_FALSE(sent[1]["headers"].contains("Authorization")) << "a local endpoint without key sends none";
}

TEST(OpenAiCompatible, KeepsOpenRoutersReasoningDetailsAndGivesThemBack) {
  // Builds one raw server-sent event whose choice delta carries the given reasoning_details
  // pieces.
  auto details = [](const Json& pieces) {
    Json chunk = {{"choices", {{{"index", 0}, {"delta", {{"reasoning_details", pieces}}}}}}};
    return Json{{"raw", "data: " + chunk.dump() + "\n\n"}};
  };
  ModelStandin standin;
  standin.play(
      {{"turns",
        {{{"chunks",
           {details({{{"type", "reasoning.text"}, {"text", "Plan "}, {"signature", nullptr}, {"index", 0}}}),
            details({{{"type", "reasoning.text"}, {"text", "it."}, {"signature", "sig-9"}, {"index", 0}}}),
            details({{{"type", "reasoning.encrypted"}, {"data", "opaque"}, {"index", 1}}}),
            {{"tool_call", {{"id", "call_1"}, {"name", "write_file"}, {"arguments", "{}"}}}}}}},
         {{"chunks", {{{"text", "done"}}}}}}}});
  const Endpoint router = endpoint_for("openrouter", "k", standin.base_url());
  CancelToken cancel;
  Conversation conversation;
  conversation.messages.push_back(Message::user("Go"));
  const Reply first = stream_chat(router, conversation, tools(), {}, {}, cancel);
  ASSERT_EQ(first.outcome, Outcome::completed) << first.error;
  // Pieces with the same index merge: "Plan " and "it." join, and the later non-null signature
  // "sig-9" replaces null. The encrypted piece with index 1 stays a separate block.
  const Json expected = Json::parse(R"([
    {"type":"reasoning.text","text":"Plan it.","signature":"sig-9","index":0},
    {"type":"reasoning.encrypted","data":"opaque","index":1}])");
  EXPECT_EQ(Json::parse(first.message.reasoning_blocks), expected);

  conversation.messages.push_back(first.message);
  conversation.messages.push_back(Message::tool_result("call_1", "written"));
  ASSERT_EQ(stream_chat(router, conversation, tools(), {}, {}, cancel).outcome, Outcome::completed);
  // Index 1 is the assistant message after the user's "Go"; no system prompt was set, so no system
  // message comes first.
  EXPECT_EQ(standin.requests().at(1)["body"]["messages"][1]["reasoning_details"], expected);
}

TEST(Anthropic, SendsSystemThinkingBudgetToolResultsAndSignedThinkingBack) {
  ModelStandin standin;
  standin.play({{"turns", {kToolTurn}}});
  CallOptions options;
  options.model = "claude-sonnet-5";
  options.reasoning = ReasoningLevel::medium;
  options.max_tokens = 4000;
  CancelToken cancel;
  ASSERT_EQ(stream_chat(endpoint(standin, ApiKind::anthropic), earlier_round(), tools(), options, {}, cancel)
                .outcome,
            Outcome::completed);

  const Json sent = standin.requests().at(0);
  EXPECT_EQ(sent["path"], "/v1/messages");
  EXPECT_EQ(sent["headers"]["x-api-key"], "sk-test-key");
  // Anthropic takes the key in x-api-key next to a version header, never as a bearer Authorization
  // header.
  EXPECT_EQ(sent["headers"]["anthropic-version"], "2023-06-01");
  EXPECT_FALSE(sent["headers"].contains("Authorization"));
  const Json& body = sent["body"];
  EXPECT_EQ(body["system"], "You build XR scenes.");
  // medium maps to a thinking budget of 8192 tokens, and max_tokens must exceed it even though
  // options asked for 4000.
  EXPECT_EQ(body["thinking"], Json({{"type", "enabled"}, {"budget_tokens", 8192}}));
  EXPECT_GT(body["max_tokens"].get<int>(), 8192) << "the answer needs room beside the thinking budget";
  EXPECT_EQ(body["tools"][0]["input_schema"]["required"], Json::array({"path"}));
  EXPECT_EQ(body["tool_choice"], Json({{"type", "auto"}}));
  // The system prompt is a top-level field, not a message. The stored thinking blocks go back
  // verbatim ahead of the text and tool_use, whose arguments are parsed into an input object. The
  // tool result and the next user text share one user message.
  const Json expected_messages = Json::parse(R"([
    {"role":"user","content":[{"type":"text","text":"Add a cube"}]},
    {"role":"assistant","content":[
      {"type":"thinking","thinking":"I should read the scene.","signature":"sig-1"},
      {"type":"redacted_thinking","data":"opaque"},
      {"type":"text","text":"Looking first."},
      {"type":"tool_use","id":"call_0","name":"read_file","input":{"path":"scene.tsx"}}]},
    {"role":"user","content":[
      {"type":"tool_result","tool_use_id":"call_0","content":"export const Scene = () => null;"},
      {"type":"text","text":"Make it red"}]}])");
  EXPECT_EQ(body["messages"], expected_messages);
}

TEST(ProviderTable, ResolvesEveryProviderAndRefusesWhatCannotWork) {
  // A provider with an empty base_url needs an address from the caller: endpoint_for throws
  // ModelError without one and keeps the one given. Every other provider must have an https
  // address.
  for (const auto& info : provider_table()) {
    const bool needs_address = info.base_url.empty();
    if (needs_address) {
      EXPECT_THROW(endpoint_for(info.id, "k"), ModelError) << info.id;
      EXPECT_EQ(endpoint_for(info.id, "k", "http://127.0.0.1:11434/v1").base_url,
                "http://127.0.0.1:11434/v1");
    } else {
      EXPECT_TRUE(endpoint_for(info.id, "k").base_url.starts_with("https://")) << info.id;
    }
  }
  EXPECT_EQ(endpoint_for("anthropic", "k").api, ApiKind::anthropic);
  EXPECT_EQ(endpoint_for("groq", "k").api, ApiKind::openai_compatible);
  // A ChatGPT plan is used through the Responses API of ChatGPT's own backend.
  EXPECT_EQ(endpoint_for("openai-codex", "k").api, ApiKind::openai_responses);
  EXPECT_EQ(endpoint_for("openai-codex", "k").base_url, "https://chatgpt.com/backend-api/codex");
  EXPECT_THROW(endpoint_for("nonexistent", "k"), ModelError);
  EXPECT_EQ(parse_reasoning_level("high"), ReasoningLevel::high);
  // Unknown level text falls back to medium instead of failing.
  EXPECT_EQ(parse_reasoning_level("bogus"), ReasoningLevel::medium);
}

TEST(ModelStandinScript, PlaysAScriptFileGivenOnTheCommandLine) {
  // mkdtemp replaces the six X characters in place, so folder then holds the real path.
  char folder[] = "/tmp/tessary-llm-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/script.json";
  {
    std::ofstream out(file);
    out << R"({"turns":[{"chunks":[{"text":"from the file"}]}]})";
  }
  {
    ModelStandin standin(file);
    CancelToken cancel;
    const Reply reply = stream_chat(endpoint(standin, ApiKind::openai_compatible), {}, {}, {}, {}, cancel);
    EXPECT_EQ(reply.outcome, Outcome::completed) << reply.error;
    EXPECT_EQ(reply.message.text, "from the file");
  }
  // The file and folder are removed only after the inner scope has ended and the server process
  // has been reaped.
  std::remove(file.c_str());
  rmdir(folder);
}

// Runs going side by side reach the stand-in in any order: a turn with `when` goes to the first request it
// fits, and turns without one keep their order.
TEST(ModelStandinScript, GivesEachRequestTheFirstTurnNotPlayedThatFitsIt) {
  ModelStandin standin;
  // when matches on the request text: first fits a request without a tool message, later one with
  // a tool message.
  const Json first = {{"lacks", "\"role\":\"tool\""}};
  const Json later = {{"contains", "\"role\":\"tool\""}};
  standin.play({{"turns",
                 {{{"when", first}, {"chunks", {{{"text", "first A"}}}}},
                  {{"when", first}, {"chunks", {{{"text", "first B"}}}}},
                  {{"when", later}, {"chunks", {{{"text", "later A"}}}}},
                  {{"chunks", {{{"text", "any"}}}}},
                  {{"when", {{"contains", "Make it red"}, {"lacks", "Add a cube"}}},
                   {"chunks", {{{"text", "never fits"}}}}}}}});
  Conversation fresh;
  fresh.messages.push_back(Message::user("Add a cube"));
  // Traced: earlier_round has a tool message, so both first turns are skipped and "later A" plays;
  // fresh takes "first A"; earlier_round then takes "any", the first unplayed turn that fits;
  // fresh takes "first B". The last two requests find only the turn that never fits and fail with
  // "no turn left".
  const struct {
    Conversation conversation;
    std::string expected;  // empty: no turn fits
  } cases[] = {
      {earlier_round(), "later A"},  // jumps the two first turns
      {fresh, "first A"},
      {earlier_round(), "any"},  // the fitting turn is played, the free one is next
      {fresh, "first B"},
      {fresh, ""},
      {earlier_round(), ""},
  };
  for (const auto& [conversation, expected] : cases) {
    CancelToken cancel;
    const Reply reply =
        stream_chat(endpoint(standin, ApiKind::openai_compatible), conversation, {}, {}, {}, cancel);
    // An empty expected value means the server answered with an error, which stream_chat reports
    // as failed.
    if (expected.empty()) {
      EXPECT_EQ(reply.outcome, Outcome::failed);
      EXPECT_NE(reply.error.find("no turn left"), std::string::npos) << reply.error;
    } else {
      EXPECT_EQ(reply.outcome, Outcome::completed) << reply.error;
      EXPECT_EQ(reply.message.text, expected);
    }
  }
}

TEST(ModelStandinScript, AnExhaustedScriptAnswersWithAClearError) {
  ModelStandin standin;
  // With no turns at all, the first request already finds none left.
  standin.play({{"turns", Json::array()}});
  CancelToken cancel;
  const Reply reply = stream_chat(endpoint(standin, ApiKind::openai_compatible), {}, {}, {}, {}, cancel);
  EXPECT_EQ(reply.outcome, Outcome::failed);
  EXPECT_NE(reply.error.find("no turn left"), std::string::npos) << reply.error;
}

}  // namespace
}  // namespace tessary::agent::llm
