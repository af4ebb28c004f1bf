// Streaming over Anthropic's Messages API.
#include <map>
#include <nlohmann/json.hpp>

#include "llm/sse.hpp"
#include "llm/transport.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::llm {
namespace {

using Json = nlohmann::json;

// Sent verbatim as one header line with every request, next to the key header. Endpoint does not
// change it.
constexpr const char* kApiVersion = "anthropic-version: 2023-06-01";

// Maps the reasoning level to a thinking budget in tokens: low gives 2048, high gives 24576, and
// any other level gives 8192. request_body calls it only when reasoning is not off.
int thinking_budget(ReasoningLevel level) {
  switch (level) {
    case ReasoningLevel::low:
      return 2048;
    case ReasoningLevel::high:
      return 24576;
    default:
      return 8192;
  }
}

// Tool results travel as blocks of a user message; neighbours of one role merge into one message.
void append(Json& messages, const char* role, Json block) {
  // A new message starts when the list is empty or the last message has another role; otherwise
  // the block joins the last message. For example, two tool results in a row land in one user
  // message, and a user text that follows them joins that same message.
  if (messages.empty() || messages.back()["role"] != role) {
    messages.push_back({{"role", role}, {"content", Json::array()}});
  }
  messages.back()["content"].push_back(std::move(block));
}

// Builds the request JSON from the conversation. Each message becomes content blocks under its
// role, the system prompt goes into its own field, and thinking and tools are added only when
// asked for. "stream" is always true because the reply is read as server-sent events.
Json request_body(const Conversation& conversation, const std::vector<ToolDefinition>& tools,
                  const CallOptions& options) {
  Json messages = Json::array();
  for (const auto& message : conversation.messages) {
    switch (message.role) {
      case Role::user:
        append(messages, "user", {{"type", "text"}, {"text", message.text}});
        break;
      case Role::assistant:
        // Stored reasoning blocks, as saved by MessagesStream::finish, are replayed first and in
        // their recorded order, before the text and the tool calls. Stored text that does not
        // parse to an array is skipped.
        if (!message.reasoning_blocks.empty()) {
          const auto blocks = parse_json<Json>(message.reasoning_blocks);
          if (blocks.is_array()) {
            for (const auto& block : blocks) append(messages, "assistant", block);
          }
        }
        if (!message.text.empty()) append(messages, "assistant", {{"type", "text"}, {"text", message.text}});
        for (const auto& call : message.tool_calls) {
          // Arguments that fail to parse, or that are not a JSON object, are sent as an empty
          // object, so a malformed argument string still yields a tool_use block whose input is an
          // object.
          auto input = parse_json<Json>(call.arguments);
          if (input.is_discarded() || !input.is_object()) input = Json::object();
          append(messages, "assistant",
                 {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", input}});
        }
        break;
      // Tool results go back as user-role tool_result blocks, tied to their call by id, and they
      // merge with neighbouring user blocks through append.
      case Role::tool: {
        Json block = {
            {"type", "tool_result"}, {"tool_use_id", message.tool_call_id}, {"content", message.text}};
        if (message.is_error) block["is_error"] = true;
        append(messages, "user", std::move(block));
        break;
      }
    }
  }

  // A max_tokens of zero or less counts as unset and falls back to 8192.
  int max_tokens = options.max_tokens > 0 ? options.max_tokens : 8192;
  Json body = {{"model", options.model}, {"messages", std::move(messages)}, {"stream", true}};
  if (!conversation.system.empty()) body["system"] = conversation.system;
  // Worked example: high reasoning with max_tokens 8192 gives a budget of 24576, so max_tokens
  // rises to 28672. With max_tokens 40000 the value stays at 40000.
  if (options.reasoning != ReasoningLevel::off) {
    const int budget = thinking_budget(options.reasoning);
    // The thinking budget is part of max_tokens; leave room for the answer.
    max_tokens = std::max(max_tokens, budget + 4096);
    body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
  }
  body["max_tokens"] = max_tokens;
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) {
      // A tool whose schema does not parse to an object still gets offered, with an empty object
      // schema, rather than breaking the whole request.
      auto schema = parse_json<Json>(tool.parameters);
      if (schema.is_discarded() || !schema.is_object())
        schema = Json{{"type", "object"}, {"properties", Json::object()}};
      list.push_back(
          {{"name", tool.name}, {"description", tool.description}, {"input_schema", std::move(schema)}});
    }
    body["tools"] = std::move(list);
    body["tool_choice"] = {{"type", "auto"}};
  }
  return body;
}

// Returns 0 when the member is missing or is not a number. read_usage treats 0 as no new count.
long long count(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<long long>() : 0;
}

// Returns an empty string when the member is missing or is not a string, so callers can compare
// type names without checking first.
std::string text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Translates the provider's stop reasons into the words the rest of the agent uses: stop, length
// and tool_calls. Any other reason passes through unchanged.
std::string finish_word(const std::string& stop_reason) {
  if (stop_reason == "end_turn" || stop_reason == "stop_sequence") return "stop";
  if (stop_reason == "max_tokens") return "length";
  if (stop_reason == "tool_use") return "tool_calls";
  return stop_reason;
}

// Turns stream events into the Reply. Text and reasoning pieces are appended and passed to the
// handlers as they arrive, tool calls are assembled per content-block index and delivered when
// their block stops, and reasoning blocks are kept for replay. Call event() for each SSE event and
// finish() once at the end. The object holds references, so the endpoint, the handlers and the
// reply must outlive it.
class MessagesStream {
 public:
  MessagesStream(const Endpoint& endpoint, const StreamHandlers& handlers, Reply& reply)
      : endpoint_(endpoint), handlers_(handlers), reply_(reply) {}

  void event(const SseEvent& event) {
    // After message_stop or the first error, every further event is ignored, so the first error is
    // the one reported.
    if (stopped_ || !error_.empty()) return;
    const auto json = parse_json<Json>(event.data);
    if (json.is_discarded() || !json.is_object()) return;
    const std::string type = text_member(json, "type");
    // An error is recognised either by its JSON type or by the SSE event name. The provider's own
    // message is preferred, and the raw data is used when no message can be read.
    if (type == "error" || event.event == "error") {
      const std::string message = provider_message(event.data);
      error_ = endpoint_.provider + " stopped the reply: " + (message.empty() ? event.data : message);
    } else if (type == "message_start") {
      if (const auto message = json.find("message"); message != json.end() && message->is_object()) {
        if (const auto usage = message->find("usage"); usage != message->end()) read_usage(*usage);
      }
    } else if (type == "content_block_start") {
      const Json& block = json.value("content_block", Json::object());
      // Blocks are keyed by the index the provider sends, and a missing index counts as 0.
      // operator[] creates the entry if it is absent.
      Block& current = blocks_[json.value("index", 0)];
      current.type = text_member(block, "type");
      current.call.id = text_member(block, "id");
      current.call.name = text_member(block, "name");
      // Thinking blocks start with empty text and signature and are built up from deltas, while
      // redacted blocks arrive whole and are kept as given.
      if (current.type == "thinking")
        current.kept = {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}};
      if (current.type == "redacted_thinking") current.kept = block;
      if (current.type == "text") emit_text(text_member(block, "text"));
      if (current.type == "thinking") emit_reasoning(text_member(block, "thinking"));
    } else if (type == "content_block_delta") {
      const Json& delta = json.value("delta", Json::object());
      Block& current = blocks_[json.value("index", 0)];
      const std::string kind = text_member(delta, "type");
      if (kind == "text_delta") {
        emit_text(text_member(delta, "text"));
      } else if (kind == "thinking_delta") {
        const std::string piece = text_member(delta, "thinking");
        // Only blocks opened as thinking have an object in kept, so a thinking delta for any other
        // block is still shown but not recorded for replay.
        if (current.kept.is_object())
          current.kept["thinking"] = current.kept["thinking"].get<std::string>() + piece;
        emit_reasoning(piece);
      } else if (kind == "signature_delta") {
        if (current.kept.is_object()) {
          current.kept["signature"] =
              current.kept["signature"].get<std::string>() + text_member(delta, "signature");
        }
      } else if (kind == "input_json_delta") {
        // Tool input arrives as pieces of a JSON text and is only concatenated, unparsed, until
        // the block stops.
        current.call.arguments += text_member(delta, "partial_json");
      }
    } else if (type == "content_block_stop") {
      // On stop, a tool_use block with no input pieces gets "{}", is reported to on_tool_call and
      // is added to the reply. Any kept reasoning joins kept_ in stop order. The block is then
      // erased, so a later start at the same index begins fresh.
      const auto found = blocks_.find(json.value("index", 0));
      if (found != blocks_.end() && found->second.type == "tool_use") {
        ToolCall call = std::move(found->second.call);
        if (call.arguments.empty()) call.arguments = "{}";
        if (handlers_.on_tool_call) handlers_.on_tool_call(call);
        reply_.message.tool_calls.push_back(std::move(call));
      }
      if (found != blocks_.end() && found->second.kept.is_object())
        kept_.push_back(std::move(found->second.kept));
      if (found != blocks_.end()) blocks_.erase(found);
    } else if (type == "message_delta") {
      if (const auto delta = json.find("delta"); delta != json.end() && delta->is_object()) {
        // Only a non-empty stop_reason overwrites the finish reason, so a later delta without one
        // keeps the earlier value.
        if (std::string reason = text_member(*delta, "stop_reason"); !reason.empty()) {
          reply_.finish_reason = finish_word(reason);
        }
      }
      if (const auto usage = json.find("usage"); usage != json.end()) read_usage(*usage);
    } else if (type == "message_stop") {
      stopped_ = true;
    }
  }

  // Kept reasoning is saved even when an error occurred. The method returns an error sentence, or
  // an empty string on success. Usage is reported whenever the provider sent no error, even if
  // message_stop never came, and a stream without message_stop counts as cut short. A completed
  // reply with no stop_reason finishes as "stop".
  std::string finish() {
    if (!kept_.empty()) reply_.message.reasoning_blocks = kept_.dump();
    if (!error_.empty()) return error_;
    if (reply_.usage && handlers_.on_usage) handlers_.on_usage(*reply_.usage);
    if (!stopped_)
      return "The connection to " + endpoint_.provider + " closed before the reply was complete.";
    if (reply_.finish_reason.empty()) reply_.finish_reason = "stop";
    return {};
  }

 private:
  struct Block {
    std::string type;
    ToolCall call;
    Json kept;  // a reasoning block to give back to the provider
  };

  // message_start carries the prompt's counts, message_delta the output's (and newer versions repeat the
  // prompt's): a later non-zero count replaces an earlier one.
  void read_usage(const Json& usage) {
    if (!usage.is_object()) return;
    // Creates the Usage on the first usage object seen, so a reply that carries none leaves usage
    // empty and finish reports nothing.
    Usage& current = reply_.usage ? *reply_.usage : reply_.usage.emplace();
    auto take = [&](long long& into, const char* key) {
      // Example: message_start with input_tokens 120, then message_delta with output_tokens 45 and
      // input_tokens 0, leaves input at 120 and output at 45.
      if (const long long value = count(usage, key); value > 0) into = value;
    };
    take(current.input_tokens, "input_tokens");
    take(current.output_tokens, "output_tokens");
    take(current.cache_read_tokens, "cache_read_input_tokens");
    take(current.cache_write_tokens, "cache_creation_input_tokens");
  }

  void emit_text(const std::string& text) {
    if (text.empty()) return;
    reply_.message.text += text;
    if (handlers_.on_text) handlers_.on_text(text);
  }

  void emit_reasoning(const std::string& text) {
    if (text.empty()) return;
    reply_.message.reasoning += text;
    if (handlers_.on_reasoning) handlers_.on_reasoning(text);
  }

  const Endpoint& endpoint_;
  const StreamHandlers& handlers_;
  Reply& reply_;
  // Holds the blocks still open, by stream index; each is removed when its block stops.
  std::map<int, Block> blocks_;
  // Holds the reasoning blocks in the order they stopped. finish saves them as one JSON array text
  // in reasoning_blocks.
  Json kept_ = Json::array();
  bool stopped_ = false;
  std::string error_;
};

}  // namespace

// Sends one streaming request and returns the Reply, which MessagesStream fills in place while
// stream_exchange drives its event and finish callbacks. The stream object's references to reply,
// endpoint and handlers all outlive it here.
Reply stream_anthropic_messages(const Endpoint& endpoint, const Conversation& conversation,
                                const std::vector<ToolDefinition>& tools, const CallOptions& options,
                                const StreamHandlers& handlers, CancelToken& cancel) {
  Reply reply;
  reply.message.role = Role::assistant;
  HttpRequest request;
  request.url = join_url(endpoint.base_url, "/messages");
  request.body = request_body(conversation, tools, options).dump();
  // The key travels in the x-api-key header, next to the fixed version header.
  request.headers = {"Content-Type: application/json", "Accept: text/event-stream", kApiVersion,
                     "x-api-key: " + endpoint.key};

  MessagesStream stream(endpoint, handlers, reply);
  stream_exchange(
      endpoint, request, cancel, reply, [&](const SseEvent& event) { stream.event(event); },
      [&] { return stream.finish(); });
  return reply;
}

}  // namespace tessary::agent::llm
