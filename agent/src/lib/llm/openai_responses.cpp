// Streaming over OpenAI's Responses API.
#include "llm/openai_responses.hpp"

#include "llm/transport.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::llm {
namespace {

using Json = nlohmann::json;

// The string under `key`, or empty when the key is absent or holds another type, so callers cannot
// tell an empty string from a missing field and treat both as "not given".
std::string text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The number under `key` as long long, or 0 when absent or not a number; `usage_of` relies on that
// zero for counts a provider leaves out.
long long count(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<long long>() : 0;
}

// The event's integer `output_index`, or -1 when it is absent or not an integer; -1 makes callers
// fall back to the item id or to the next free index.
int index_of(const Json& event) {
  const auto found = event.find("output_index");
  return found != event.end() && found->is_number_integer() ? found->get<int>() : -1;
}

// A tool's parameters text parsed as a schema; text that does not parse, or is not a JSON object,
// becomes an empty object schema, so one malformed tool does not spoil the whole request.
Json parameters_of(const ToolDefinition& tool) {
  auto schema = parse_json<Json>(tool.parameters);
  if (schema.is_discarded() || !schema.is_object())
    schema = Json{{"type", "object"}, {"properties", Json::object()}};
  return schema;
}

// The reasoning items an assistant message kept, ready to go back: without their ids, which name nothing
// when the provider stored nothing.
void add_reasoning_items(const Message& message, Json& input) {
  if (message.reasoning_blocks.empty()) return;
  const auto items = parse_json<Json>(message.reasoning_blocks);
  if (!items.is_array()) return;
  // Each item is taken by value, so erasing `id` changes only the copy that is sent; entries that
  // are not objects of type "reasoning" are skipped.
  for (Json item : items) {
    if (!item.is_object() || text_member(item, "type") != "reasoning") continue;
    item.erase("id");
    input.push_back(std::move(item));
  }
}

// Cached tokens are split off the input count. For example, input_tokens 1000 with cached_tokens
// 800 gives input_tokens 200 and cache_read_tokens 800; `std::max` keeps the input at 0 if a
// provider reports more cached tokens than input.
Usage usage_of(const Json& usage) {
  Usage result;
  long long cached = 0;
  if (const auto details = usage.find("input_tokens_details"); details != usage.end() && details->is_object())
    cached = count(*details, "cached_tokens");
  result.cache_read_tokens = cached;
  result.input_tokens = std::max(0LL, count(usage, "input_tokens") - cached);
  result.output_tokens = count(usage, "output_tokens");
  return result;
}

// The message of an error object, or of an event that is one.
std::string error_message(const Json& object) {
  if (!object.is_object()) return {};
  // A top-level message is tried first (the object is an error itself), then `error.message` (an
  // event wrapping one); when neither is found the result is empty and `event` dumps the whole
  // JSON instead.
  if (std::string message = text_member(object, "message"); !message.empty()) return message;
  if (const auto error = object.find("error"); error != object.end() && error->is_object())
    return text_member(*error, "message");
  return {};
}

}  // namespace

Json responses_request_body(const Endpoint& endpoint, const Conversation& conversation,
                            const std::vector<ToolDefinition>& tools, const CallOptions& options) {
  Json input = Json::array();
  // Each message becomes one or more input items in conversation order; a tool message becomes a
  // function_call_output item, which refers to its call only through `call_id`.
  for (const auto& message : conversation.messages) {
    switch (message.role) {
      case Role::user:
        input.push_back({{"type", "message"},
                         {"role", "user"},
                         {"content", Json::array({{{"type", "input_text"}, {"text", message.text}}})}});
        break;
      case Role::assistant:
        // An assistant turn sends its reasoning items first, then its text, then its function
        // calls, so the calls follow the reasoning that led to them.
        add_reasoning_items(message, input);
        // An assistant message with no text adds no message item, so a turn made only of tool
        // calls sends just those calls.
        if (!message.text.empty()) {
          input.push_back({{"type", "message"},
                           {"role", "assistant"},
                           {"content", Json::array({{{"type", "output_text"},
                                                     {"text", message.text},
                                                     {"annotations", Json::array()}}})}});
        }
        for (const auto& call : message.tool_calls) {
          input.push_back({{"type", "function_call"},
                           {"call_id", call.id},
                           {"name", call.name},
                           {"arguments", call.arguments}});
        }
        break;
      case Role::tool:
        input.push_back(
            {{"type", "function_call_output"}, {"call_id", message.tool_call_id}, {"output", message.text}});
        break;
    }
  }

  Json body = {{"model", options.model},
               // ChatGPT's backend refuses a call without instructions.
               {"instructions", conversation.system},
               {"input", std::move(input)},
               {"stream", true},
               {"store", false},
               {"include", Json::array({"reasoning.encrypted_content"})}};
  // ChatGPT's backend refuses a limit on the output; the plan's own limits apply there.
  if (options.max_tokens > 0 && endpoint.provider != "openai-codex")
    body["max_output_tokens"] = options.max_tokens;
  // With no tools, none of tools, tool_choice or parallel_tool_calls is sent; `strict: false`
  // passes each schema as it stands.
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) {
      list.push_back({{"type", "function"},
                      {"name", tool.name},
                      {"description", tool.description},
                      {"parameters", parameters_of(tool)},
                      {"strict", false}});
    }
    body["tools"] = std::move(list);
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = true;
  }
  // Reasoning is asked for only when both the call and the endpoint allow it; summaries then
  // arrive as `response.reasoning_summary_text.delta` events, which `reasoning` handles.
  if (options.reasoning != ReasoningLevel::off && endpoint.reasoning != ReasoningStyle::none)
    body["reasoning"] = {{"effort", effort_word(options.reasoning)}, {"summary", "auto"}};
  return body;
}

ResponsesStream::ResponsesStream(std::string provider, StreamHandlers handlers, Reply& reply)
    : provider_(std::move(provider)), handlers_(std::move(handlers)), reply_(reply) {}

void ResponsesStream::event(const SseEvent& event) {
  // Once the stream has ended or an error has been recorded, later events are ignored, so a
  // trailing event cannot change the outcome; data that does not parse to an object is dropped
  // silently.
  if (ended_ || !error_.empty()) return;
  const auto json = parse_json<Json>(event.data);
  if (json.is_discarded() || !json.is_object()) return;
  // The type is in the data, repeated as the event's name; some servers give it only as the name.
  std::string type = text_member(json, "type");
  if (type.empty()) type = event.event;

  // Refusal deltas are added to the reply text just like ordinary output text.
  if (type == "response.output_text.delta" || type == "response.refusal.delta") {
    text(json);
  } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
    reasoning(json);
  } else if (type == "response.function_call_arguments.delta") {
    arguments(json, false);
  } else if (type == "response.function_call_arguments.done") {
    arguments(json, true);
  } else if (type == "response.output_item.added") {
    item_added(json);
  } else if (type == "response.output_item.done") {
    item_done(json);
  } else if (type == "response.completed" || type == "response.done" || type == "response.incomplete" ||
             type == "response.failed") {
    const auto response = json.find("response");
    // A terminal event without a response object is handed an empty object, so `ended` simply
    // finds no usage and no incomplete details.
    ended(response != json.end() && response->is_object() ? *response : Json::object(), type);
  } else if (type == "error") {
    const std::string message = error_message(json);
    // Setting `error_` stops all further event handling; `finish` returns this text. When the
    // error has no message, the raw event JSON is used so the user still sees something.
    error_ = provider_ + " stopped the reply: " + (message.empty() ? json.dump() : message);
  }
}

void ResponsesStream::text(const Json& event) {
  const std::string delta = text_member(event, "delta");
  // Empty deltas return early so that they do not mark their item as streamed.
  if (delta.empty()) return;
  // The item id is recorded so that `item_done` does not add the same text a second time when the
  // whole message item arrives.
  streamed_items_.insert(text_member(event, "item_id"));
  reply_.message.text += delta;
  if (handlers_.on_text) handlers_.on_text(delta);
}

void ResponsesStream::reasoning(const Json& event) {
  std::string delta = text_member(event, "delta");
  if (delta.empty()) return;
  const std::string item = text_member(event, "item_id");
  streamed_items_.insert(item);
  // For example, pieces from item A with summary_index 0 are joined directly; the first piece with
  // index 1 opens with "\n\n". The very first reasoning of a reply never gets that prefix, because
  // the reasoning is still empty.
  const std::string part = item + "/" + std::to_string(event.value("summary_index", 0));
  // Each part of a summary is a paragraph of its own.
  if (part != reasoning_part_ && !reply_.message.reasoning.empty()) delta.insert(0, "\n\n");
  reasoning_part_ = part;
  reply_.message.reasoning += delta;
  if (handlers_.on_reasoning) handlers_.on_reasoning(delta);
}

ResponsesStream::PendingCall* ResponsesStream::call_of(const Json& event) {
  // An event that carries an output index is looked up by that index only, with no fallback to its
  // item id; without an index, the item id is matched by a linear scan, and an empty id matches
  // nothing.
  if (const int index = index_of(event); index >= 0) {
    const auto found = calls_.find(index);
    return found == calls_.end() ? nullptr : &found->second;
  }
  const std::string item = text_member(event, "item_id");
  for (auto& [index, pending] : calls_) {
    if (!item.empty() && pending.item_id == item) return &pending;
  }
  return nullptr;
}

void ResponsesStream::arguments(const Json& event, bool whole) {
  PendingCall* pending = call_of(event);
  // Argument events for a call that no `item_added` or `item_done` has announced are dropped.
  if (pending == nullptr) return;
  if (whole) {
    if (const auto done = event.find("arguments"); done != event.end() && done->is_string()) {
      // The whole arguments replace any pieces gathered so far; after that, `arguments_final`
      // makes later deltas be ignored.
      pending->call.arguments = done->get<std::string>();
      pending->arguments_final = true;
    }
  } else if (!pending->arguments_final) {
    pending->call.arguments += text_member(event, "delta");
  }
}

void ResponsesStream::item_added(const Json& event) {
  const auto item = event.find("item");
  if (item == event.end() || !item->is_object() || text_member(*item, "type") != "function_call") return;
  int index = index_of(event);
  // Without an index, the call takes the slot after the largest known one: with calls at 0 and 2
  // it goes to 3, and with no calls at all it goes to 0. An existing slot at the same index is
  // reused and its fields overwritten.
  if (index < 0) index = calls_.empty() ? 0 : calls_.rbegin()->first + 1;
  PendingCall& pending = calls_[index];
  pending.item_id = text_member(*item, "id");
  pending.call.id = text_member(*item, "call_id");
  pending.call.name = text_member(*item, "name");
  pending.call.arguments = text_member(*item, "arguments");
}

void ResponsesStream::item_done(const Json& event) {
  const auto found = event.find("item");
  if (found == event.end() || !found->is_object()) return;
  const Json& item = *found;
  const std::string type = text_member(item, "type");
  const std::string id = text_member(item, "id");
  if (type == "function_call") {
    // The whole item is the last word on the call, whatever pieces came before.
    int index = index_of(event);
    // Without an index, the call is found by its item id; if the id matches nothing, it gets the
    // next free slot as in `item_added`.
    if (index < 0) {
      for (const auto& [known, pending] : calls_) {
        if (!id.empty() && pending.item_id == id) index = known;
      }
    }
    if (index < 0) index = calls_.empty() ? 0 : calls_.rbegin()->first + 1;
    PendingCall& pending = calls_[index];
    pending.item_id = id;
    // Only non-empty fields overwrite, so a done item that lacks call_id or name keeps the values
    // that `item_added` gave it.
    if (std::string call_id = text_member(item, "call_id"); !call_id.empty()) pending.call.id = call_id;
    if (std::string name = text_member(item, "name"); !name.empty()) pending.call.name = name;
    if (const auto arguments = item.find("arguments"); arguments != item.end() && arguments->is_string()) {
      pending.call.arguments = arguments->get<std::string>();
      pending.arguments_final = true;
    }
  } else if (type == "reasoning") {
    // Every reasoning item is kept whole, encrypted content included, for `finish` to store in
    // reasoning_blocks.
    reasoning_items_.push_back(item);
    // A provider that sent the summary only whole: show it now.
    if (streamed_items_.contains(id)) return;
    const auto summary = item.find("summary");
    if (summary == item.end() || !summary->is_array()) return;
    for (std::size_t part = 0; part < summary->size(); ++part) {
      if (!(*summary)[part].is_object()) continue;
      // Each summary part goes through `reasoning`, so it gets the same paragraph breaks and
      // handler calls as streamed deltas would.
      reasoning(
          Json{{"item_id", id}, {"summary_index", part}, {"delta", text_member((*summary)[part], "text")}});
    }
  } else if (type == "message" && !streamed_items_.contains(id)) {
    const auto content = item.find("content");
    if (content == item.end() || !content->is_array()) return;
    for (const auto& piece : *content) {
      if (piece.is_object() && text_member(piece, "type") == "output_text")
        text(Json{{"item_id", id}, {"delta", text_member(piece, "text")}});
    }
  }
}

void ResponsesStream::ended(const Json& response, const std::string& type) {
  // Usage is stored even for a failed response.
  if (const auto usage = response.find("usage"); usage != response.end() && usage->is_object())
    reply_.usage = usage_of(*usage);
  if (type == "response.failed") {
    std::string message;
    if (const auto error = response.find("error"); error != response.end()) message = error_message(*error);
    // A failed response sets `error_` and leaves `ended_` false; `finish` returns the error before
    // anything else.
    error_ = provider_ + " stopped the reply: " + (message.empty() ? "the response failed" : message);
    return;
  }
  ended_ = true;
  if (type == "response.incomplete") {
    std::string reason;
    if (const auto details = response.find("incomplete_details");
        details != response.end() && details->is_object())
      reason = text_member(*details, "reason");
    // A missing reason, or max_output_tokens, becomes "length"; any other reason is kept as given.
    // Completed and done responses leave `finish_reason` empty, and `finish` fills it in.
    reply_.finish_reason = reason.empty() || reason == "max_output_tokens" ? "length" : reason;
  }
}

std::string ResponsesStream::finish() {
  // Reasoning items are saved into the message even when the reply failed.
  if (!reasoning_items_.empty()) reply_.message.reasoning_blocks = reasoning_items_.dump();
  if (!error_.empty()) return error_;
  if (reply_.usage && handlers_.on_usage) handlers_.on_usage(*reply_.usage);
  // Calls of a reply that broke off may be cut anywhere: none is handed over.
  if (!ended_) return "The connection to " + provider_ + " closed before the reply was complete.";
  // `calls_` is ordered by output index, so calls are handed over in output order; each is moved
  // out, and `calls_` is cleared afterwards, so a second `finish` hands over none.
  for (auto& [index, pending] : calls_) {
    ToolCall& call = pending.call;
    if (call.arguments.empty()) call.arguments = "{}";
    // A tool result must name its call.
    if (call.id.empty())
      call.id = pending.item_id.empty() ? "call_" + std::to_string(index) : pending.item_id;
    if (handlers_.on_tool_call) handlers_.on_tool_call(call);
    reply_.message.tool_calls.push_back(std::move(call));
  }
  calls_.clear();
  // A finish reason set by `ended` (from an incomplete response) is kept; otherwise it follows
  // from whether any call was handed over.
  if (reply_.finish_reason.empty())
    reply_.finish_reason = reply_.message.tool_calls.empty() ? "stop" : "tool_calls";
  return {};
}

Reply stream_openai_responses(const Endpoint& endpoint, const Conversation& conversation,
                              const std::vector<ToolDefinition>& tools, const CallOptions& options,
                              const StreamHandlers& handlers, CancelToken& cancel) {
  Reply reply;
  reply.message.role = Role::assistant;
  HttpRequest request;
  request.url = join_url(endpoint.base_url, "/responses");
  request.body = responses_request_body(endpoint, conversation, tools, options).dump();
  request.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
  // The Authorization header is added only when there is a key; the endpoint's own headers are
  // appended after the defaults.
  if (!endpoint.key.empty()) request.headers.push_back("Authorization: Bearer " + endpoint.key);
  request.headers.insert(request.headers.end(), endpoint.headers.begin(), endpoint.headers.end());

  // The stream writes into `reply` through a reference; `stream_exchange` calls `finish` only
  // after at least one event was parsed, and it sets the reply's outcome and error itself.
  ResponsesStream stream(endpoint.provider, handlers, reply);
  stream_exchange(
      endpoint, request, cancel, reply, [&](const SseEvent& event) { stream.event(event); },
      [&] { return stream.finish(); });
  return reply;
}

}  // namespace tessary::agent::llm
