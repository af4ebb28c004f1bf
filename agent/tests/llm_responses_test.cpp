// The Responses stream read from event fixtures written the way OpenAI's and ChatGPT's servers send them,
// and the request body the conversation becomes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "llm/openai_responses.hpp"

namespace tessary::agent::llm {
namespace {

using Json = nlohmann::json;

// One fixture: the event data fed to the stream in order, and what the handlers and the Reply
// should hold after finish(). A case fails when finish_reason is empty; then only text, reasoning
// and the error are checked.
struct StreamCase {
  const char* name;
  std::vector<std::string> events;  // the data of each event; the type is in it, as the servers send it
  std::string text;
  std::string reasoning;
  std::vector<ToolCall> calls;
  std::string finish_reason;          // empty: the stream fails
  std::string error;                  // a part of the error text when it fails
  std::vector<long long> usage = {};  // input (uncached), output, cache read; empty: none reported
};

// Completion event shared by the first three cases and by the reasoning-items test. Its 1100 input
// tokens include the 1000 cached ones, so the expected usage is {1100 - 1000 = 100 uncached, 42
// output, 1000 cache read}.
const char* kCompleted =
    R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":1100,)"
    R"("input_tokens_details":{"cached_tokens":1000},"output_tokens":42,"total_tokens":1142}}})";

const std::vector<StreamCase> kCases = {
    {"text in deltas, usage without the cached part",
     {R"({"type":"response.created","response":{"id":"resp_1","status":"in_progress"}})",
      R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"msg_1","role":"assistant","content":[]}})",
      R"({"type":"response.content_part.added","item_id":"msg_1","output_index":0,"content_index":0,"part":{"type":"output_text","text":""}})",
      R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"Hello, "})",
      R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"cube."})",
      R"({"type":"response.output_text.done","item_id":"msg_1","output_index":0,"content_index":0,"text":"Hello, cube."})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Hello, cube."}]}})",
      kCompleted},
     "Hello, cube.",
     "",
     {},
     "stop",
     "",
     {100, 42, 1000}},
    {"the parts of a reasoning summary become paragraphs",
     {R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1","summary":[]}})",
      R"({"type":"response.reasoning_summary_part.added","item_id":"rs_1","output_index":0,"summary_index":0})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":0,"delta":"**Plan**"})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":1,"delta":"Read the scene"})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","output_index":0,"summary_index":1,"delta":" first."})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"rs_1","encrypted_content":"gAAA","summary":[{"type":"summary_text","text":"**Plan**"},{"type":"summary_text","text":"Read the scene first."}]}})",
      kCompleted},
     "",
     "**Plan**\n\nRead the scene first.",
     {},
     "stop",
     "",
     {100, 42, 1000}},
    {"a function call whose pieces name only their item, made whole at the end",
     {R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_abc","name":"write_file","arguments":""}})",
      R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"path\":"})",
      R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"\"a.ts\"}"})",
      R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"path\":\"a.ts\"}"})",
      R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_abc","name":"write_file","arguments":"{\"path\":\"a.ts\"}","status":"completed"}})",
      kCompleted},
     "",
     "",
     {{"call_abc", "write_file", R"({"path":"a.ts"})"}},
     "tool_calls",
     "",
     {100, 42, 1000}},
    {"calls streamed side by side stay apart, in output order; one without arguments gets an empty object",
     {R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_b","call_id":"call_b","name":"list_files"}})",
      R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_a","call_id":"call_a","name":"read_file"}})",
      R"({"type":"response.function_call_arguments.delta","item_id":"fc_a","output_index":1,"delta":"{\"path\":"})",
      R"({"type":"response.function_call_arguments.delta","item_id":"fc_a","output_index":1,"delta":"\"b.ts\"}"})",
      R"({"type":"response.completed","response":{"status":"completed"}})"},
     "",
     "",
     {{"call_a", "read_file", R"({"path":"b.ts"})"}, {"call_b", "list_files", "{}"}},
     "tool_calls",
     ""},
    {"items sent only whole, without deltas, still show",
     {R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"rs_9","summary":[{"type":"summary_text","text":"Quick one."}]}})",
      R"({"type":"response.output_item.done","output_index":1,"item":{"type":"message","id":"msg_9","content":[{"type":"output_text","text":"Done."}]}})",
      R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","id":"fc_9","call_id":"call_9","name":"read_file","arguments":"{}"}})",
      R"({"type":"response.done","response":{"status":"completed"}})"},
     "Done.",
     "Quick one.",
     {{"call_9", "read_file", "{}"}},
     "tool_calls",
     ""},
    {"kinds of output this client does not know are passed over",
     {R"({"type":"response.web_search_call.in_progress","output_index":0,"item_id":"ws_1"})",
      R"({"type":"response.output_item.added","output_index":0,"item":{"type":"web_search_call","id":"ws_1"}})",
      R"({"type":"response.output_text.annotation.added","item_id":"msg_1","annotation":{}})",
      R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":1,"delta":"Found it."})",
      R"({"type":"response.completed","response":{"status":"completed"}})"},
     "Found it.",
     "",
     {},
     "stop",
     ""},
    {"a reply cut short by the output limit completes as `length`",
     {R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"delta":"Once upon"})",
      R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"usage":{"input_tokens":10,"output_tokens":5}}})"},
     "Once upon",
     "",
     {},
     "length",
     "",
     {10, 5, 0}},
    {"a failed response says why",
     {R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"delta":"Half"})",
      R"({"type":"response.failed","response":{"status":"failed","error":{"code":"server_error","message":"The model is overloaded."}}})"},
     "Half",
     "",
     {},
     "",
     "openai-codex stopped the reply: The model is overloaded."},
    {"an error event says why",
     {R"({"type":"error","code":"usage_limit_reached","message":"You have hit your ChatGPT usage limit.","param":null})"},
     "",
     "",
     {},
     "",
     "You have hit your ChatGPT usage limit."},
    {"a stream that ends without its completion fails, keeping what came",
     {R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"delta":"Half"})",
      R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"write_file"}})"},
     "Half",
     "",
     {},
     "",
     "closed before the reply was complete"},
};

// Parameterised over kCases, one run per StreamCase.
class ResponsesStreamCases : public ::testing::TestWithParam<StreamCase> {};

// Each event is fed with an empty event name, so its type comes only from the data's own "type"
// field. Text and reasoning are checked twice, once as gathered from the handlers and once in the
// Reply, so the callbacks and the filled Reply must agree.
TEST_P(ResponsesStreamCases, ReadsTheEventsIntoTheReply) {
  const StreamCase& c = GetParam();
  Reply reply;
  std::string text;
  std::string reasoning;
  std::vector<ToolCall> calls;
  std::vector<Usage> usages;
  StreamHandlers handlers;
  // Deltas are concatenated as they come, "Hello, " + "cube.". The later output_text.done and
  // output_item.done carry the same whole text, and the expectation would fail if it reached this
  // handler again.
  handlers.on_text = [&](std::string_view delta) { text += delta; };
  // The "\n\n" between summary parts must reach this handler too, since the collected string is
  // compared with the same expected value as the Reply.
  handlers.on_reasoning = [&](std::string_view delta) { reasoning += delta; };
  handlers.on_tool_call = [&](const ToolCall& call) { calls.push_back(call); };
  handlers.on_usage = [&](const Usage& usage) { usages.push_back(usage); };

  // The Reply is held by reference and filled as events arrive. The provider name given here shows
  // up in the failure text, as "openai-codex stopped the reply: …" in the failed-response case.
  ResponsesStream stream("openai-codex", handlers, reply);
  for (const auto& data : c.events) stream.event({"", data});
  // An empty string means the reply completed; anything else is the failure message.
  const std::string error = stream.finish();

  EXPECT_EQ(text, c.text);
  EXPECT_EQ(reply.message.text, c.text);
  EXPECT_EQ(reasoning, c.reasoning);
  EXPECT_EQ(reply.message.reasoning, c.reasoning);
  // In a failure case the partial text is still expected, for example "Half" before
  // response.failed or before the stream simply stops.
  if (c.finish_reason.empty()) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Guards the fixture itself: find("") returns 0 for any string, so an empty expected error
    // would let any failure pass.
    EXPECT_FALSE(c.error.empty());
    return;
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(reply.finish_reason, c.finish_reason);
  // ASSERT rather than EXPECT, so that the loop below cannot index past either vector. Both the
  // handler's calls and the Reply's tool_calls must have the expected count.
  ASSERT_EQ(calls.size(), c.calls.size());
  ASSERT_EQ(reply.message.tool_calls.size(), c.calls.size());
  // Only the calls seen by the handler are compared field by field, and in order. The Reply's
  // calls are checked by count alone.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].id, c.calls[i].id) << i;
    EXPECT_EQ(calls[i].name, c.calls[i].name) << i;
    EXPECT_EQ(calls[i].arguments, c.calls[i].arguments) << i;
  }
  // With usage expected, exactly one report must arrive, so a second one from a repeated event
  // would fail here.
  if (c.usage.empty()) {
    EXPECT_TRUE(usages.empty());
  } else {
    ASSERT_EQ(usages.size(), 1u);
    EXPECT_EQ(usages[0].input_tokens, c.usage[0]);
    EXPECT_EQ(usages[0].output_tokens, c.usage[1]);
    EXPECT_EQ(usages[0].cache_read_tokens, c.usage[2]);
    EXPECT_FALSE(usages[0].cost_usd.has_value()) << "a plan has no price per call";
  }
}

// Tests are named by index ("case0", "case1", …) because gtest parameter names allow only letters,
// digits and underscores, and the case names contain spaces.
INSTANTIATE_TEST_SUITE_P(Fixtures, ResponsesStreamCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Built with empty handlers, so the stream must run with no callbacks set. reasoning_blocks is
// JSON text holding the whole reasoning item, including id and encrypted_content, so that it can
// be sent back on a later request.
TEST(ResponsesStream, KeepsTheReasoningItemsWholeToGiveThemBack) {
  Reply reply;
  ResponsesStream stream("openai-codex", {}, reply);
  stream.event({"", kCases[1].events[5]});
  stream.event({"", kCompleted});
  EXPECT_EQ(stream.finish(), "");
  const Json blocks = Json::parse(reply.message.reasoning_blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["encrypted_content"], "gAAA");
  EXPECT_EQ(blocks[0]["id"], "rs_1");
}

// When the data has no "type", the event name supplies it. Both the delta and the completion rely
// on this here.
TEST(ResponsesStream, TakesTheTypeFromTheEventNameWhenTheDataLeavesItOut) {
  Reply reply;
  ResponsesStream stream("openai-codex", {}, reply);
  stream.event({"response.output_text.delta", R"({"item_id":"m","delta":"Hi"})"});
  stream.event({"response.completed", R"({"response":{"status":"completed"}})"});
  EXPECT_EQ(stream.finish(), "");
  EXPECT_EQ(reply.message.text, "Hi");
}

// Builds one conversation: the user's message, then an assistant turn with reasoning, text and a
// tool call, then the tool's result. It checks the Responses request body built from it.
TEST(ResponsesRequest, SendsTheConversationAsItemsWithTheReasoningItWasGiven) {
  Conversation conversation;
  conversation.system = "You build XR scenes.";
  conversation.messages.push_back(Message::user("Add a cube"));
  Message assistant;
  assistant.role = Role::assistant;
  assistant.text = "Looking first.";
  // Two stored blocks: a reasoning item and a "thinking" one. The expected input keeps only the
  // reasoning item, without its id.
  assistant.reasoning_blocks =
      R"([{"type":"reasoning","id":"rs_1","encrypted_content":"gAAA","summary":[]},{"type":"thinking"}])";
  assistant.tool_calls.push_back({"call_0", "read_file", R"({"path":"scene.tsx"})"});
  conversation.messages.push_back(assistant);
  conversation.messages.push_back(Message::tool_result("call_0", "export const Scene = () => null;"));
  const std::vector<ToolDefinition> tools = {
      {"read_file", "Reads a file", R"({"type":"object","properties":{"path":{"type":"string"}}})"},
      {"list_files", "Lists the files", "not a schema"}};
  CallOptions options;
  options.model = "gpt-5.5";
  options.reasoning = ReasoningLevel::high;

  // Built for the "openai-codex" endpoint.
  const Json body = responses_request_body(endpoint_for("openai-codex", "at"), conversation, tools, options);
  EXPECT_EQ(body["model"], "gpt-5.5");
  EXPECT_EQ(body["instructions"], "You build XR scenes.");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["store"], false) << "the plan's backend keeps nothing; the history goes whole each time";
  // Asking for the encrypted reasoning is what lets a later request carry it back, as the input
  // below does.
  EXPECT_EQ(body["include"], Json::array({"reasoning.encrypted_content"}));
  // ReasoningLevel::high maps to effort "high", with the summary always set to "auto".
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"high","summary":"auto"})"));
  EXPECT_FALSE(body.contains("max_output_tokens")) << "ChatGPT's backend refuses an output limit";
  // The system text goes to "instructions", not into input. The assistant turn expands into
  // reasoning, then message, then function_call, in that order. The tool result becomes a
  // function_call_output with the same call_id.
  EXPECT_EQ(body["input"], Json::parse(R"([
    {"type":"message","role":"user","content":[{"type":"input_text","text":"Add a cube"}]},
    {"type":"reasoning","encrypted_content":"gAAA","summary":[]},
    {"type":"message","role":"assistant",
     "content":[{"type":"output_text","text":"Looking first.","annotations":[]}]},
    {"type":"function_call","call_id":"call_0","name":"read_file","arguments":"{\"path\":\"scene.tsx\"}"},
    {"type":"function_call_output","call_id":"call_0","output":"export const Scene = () => null;"}
  ])"));
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][0]["type"], "function");
  EXPECT_EQ(body["tools"][0]["name"], "read_file");
  EXPECT_EQ(body["tools"][0]["parameters"]["properties"]["path"]["type"], "string");
  // An unreadable parameters string is replaced by an object schema instead of failing the whole
  // request.
  EXPECT_EQ(body["tools"][1]["parameters"]["type"], "object") << "an unreadable schema becomes an empty one";

  // With reasoning off, the reasoning key is left out entirely. An empty conversation still sends
  // "input" as an empty array, while an empty tool list omits "tools".
  options.reasoning = ReasoningLevel::off;
  const Json plain = responses_request_body(endpoint_for("openai-codex", "at"), {}, {}, options);
  EXPECT_FALSE(plain.contains("reasoning"));
  EXPECT_FALSE(plain.contains("tools"));
  EXPECT_EQ(plain["input"], Json::array());
}

}  // namespace
}  // namespace tessary::agent::llm
