// Streaming over the OpenAI-compatible chat-completions API.
#include <map>
#include <nlohmann/json.hpp>

#include "llm/sse.hpp"
#include "llm/transport.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::llm {
namespace {

using Json = nlohmann::json;

// A missing, unparsable or non-object schema becomes an empty object schema, so each tool still
// carries a parameters object.
Json parameters_of(const ToolDefinition& tool) {
  auto schema = parse_json<Json>(tool.parameters);
  if (schema.is_discarded() || !schema.is_object())
    schema = Json{{"type", "object"}, {"properties", Json::object()}};
  return schema;
}

// Maps the conversation to chat-completions messages: the system text goes first when non-empty,
// then each message in order, shaped by its role.
Json request_body(const Endpoint& endpoint, const Conversation& conversation,
                  const std::vector<ToolDefinition>& tools, const CallOptions& options) {
  Json messages = Json::array();
  if (!conversation.system.empty())
    messages.push_back({{"role", "system"}, {"content", conversation.system}});
  for (const auto& message : conversation.messages) {
    switch (message.role) {
      case Role::user:
        messages.push_back({{"role", "user"}, {"content", message.text}});
        break;
      case Role::assistant: {
        Json entry = {{"role", "assistant"}};
        // Content is JSON null only for an assistant turn with tool calls and no text. Otherwise
        // it is the text, even when empty.
        entry["content"] = message.text.empty() && !message.tool_calls.empty() ? Json() : Json(message.text);
        if (!message.tool_calls.empty()) {
          Json calls = Json::array();
          for (const auto& call : message.tool_calls) {
            calls.push_back({{"id", call.id},
                             {"type", "function"},
                             {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
          }
          entry["tool_calls"] = std::move(calls);
        }
        // Stored reasoning blocks are sent back only for reasoning_object endpoints, and only when
        // they parse to a non-empty array. Other styles drop them.
        if (!message.reasoning_blocks.empty() && endpoint.reasoning == ReasoningStyle::reasoning_object) {
          // OpenRouter's reasoning details go back unchanged, so that signed reasoning carries on.
          const auto details = parse_json<Json>(message.reasoning_blocks);
          if (details.is_array() && !details.empty()) entry["reasoning_details"] = details;
        }
        messages.push_back(std::move(entry));
        break;
      }
      case Role::tool:
        messages.push_back(
            {{"role", "tool"}, {"tool_call_id", message.tool_call_id}, {"content", message.text}});
        break;
    }
  }

  // include_usage asks the server to stream a usage chunk, which ChatStream::event reads.
  Json body = {{"model", options.model},
               {"messages", std::move(messages)},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}}};
  // A max_tokens of zero or less leaves the limit out entirely.
  if (options.max_tokens > 0) {
    // OpenAI's own reasoning models refuse `max_tokens`.
    body[endpoint.provider == "openai" ? "max_completion_tokens" : "max_tokens"] = options.max_tokens;
  }
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) {
      list.push_back(
          {{"type", "function"},
           {"function",
            {{"name", tool.name}, {"description", tool.description}, {"parameters", parameters_of(tool)}}}});
    }
    body["tools"] = std::move(list);
    body["tool_choice"] = "auto";
  }
  // Level off sends nothing, and the none and thinking_budget styles send nothing at any level.
  if (options.reasoning != ReasoningLevel::off) {
    if (endpoint.reasoning == ReasoningStyle::reasoning_effort) {
      body["reasoning_effort"] = effort_word(options.reasoning);
    } else if (endpoint.reasoning == ReasoningStyle::reasoning_object) {
      body["reasoning"] = {{"effort", effort_word(options.reasoning)}};
    }
  }
  return body;
}

// A missing or non-number member counts as 0.
long long count(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<long long>() : 0;
}

// The larger of the two cached counts is used. For example, prompt 1000, prompt_cache_hit_tokens
// 200, cached_tokens 300 and cache_write_tokens 100 give cache_read 300 and input
// 1000-300-100=600. The input is clamped at 0 if the parts exceed the prompt.
Usage usage_of(const Json& usage) {
  Usage result;
  const long long prompt = count(usage, "prompt_tokens");
  long long cached = count(usage, "prompt_cache_hit_tokens");
  if (const auto details = usage.find("prompt_tokens_details");
      details != usage.end() && details->is_object()) {
    cached = std::max(cached, count(*details, "cached_tokens"));
    result.cache_write_tokens = count(*details, "cache_write_tokens");
  }
  result.cache_read_tokens = cached;
  result.input_tokens = std::max(0LL, prompt - cached - result.cache_write_tokens);
  result.output_tokens = count(usage, "completion_tokens");
  if (const auto cost = usage.find("cost"); cost != usage.end() && cost->is_number()) {
    result.cost_usd = cost->get<double>();
  }
  return result;
}

// Returns an empty string for a missing or non-string member, so callers treat empty as absent.
std::string text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Collects one streamed reply into the caller's Reply. Endpoint, handlers and reply are held by
// reference and must outlive the stream. event runs once per SSE event, then finish runs once
// after the stream ends.
class ChatStream {
 public:
  ChatStream(const Endpoint& endpoint, const StreamHandlers& handlers, Reply& reply)
      : endpoint_(endpoint), handlers_(handlers), reply_(reply) {}

  void event(const SseEvent& event) {
    // After [DONE] or a provider error, later events are ignored.
    if (done_ || !error_.empty()) return;
    if (event.data == "[DONE]") {
      done_ = true;
      return;
    }
    // Data that is not a JSON object is skipped without failing the reply.
    const auto json = parse_json<Json>(event.data);
    if (json.is_discarded() || !json.is_object()) return;
    // A non-null error member ends the reply. The message comes from provider_message when that
    // finds one, and otherwise from the raw error JSON.
    if (const auto error = json.find("error"); error != json.end() && !error->is_null()) {
      error_ = endpoint_.provider + " stopped the reply: ";
      const std::string message = provider_message(event.data);
      error_ += message.empty() ? error->dump() : message;
      return;
    }
    // Top-level usage wins over x_groq.usage, and a later usage chunk replaces an earlier one.
    if (const auto usage = json.find("usage"); usage != json.end() && usage->is_object()) {
      reply_.usage = usage_of(*usage);
    } else if (const auto groq = json.find("x_groq"); groq != json.end() && groq->is_object()) {
      if (const auto usage = groq->find("usage"); usage != groq->end() && usage->is_object()) {
        reply_.usage = usage_of(*usage);
      }
    }
    const auto choices = json.find("choices");
    // Only the first choice is read; chunks without choices, such as a bare usage chunk, stop
    // here.
    if (choices == json.end() || !choices->is_array() || choices->empty()) return;
    const Json& choice = choices->front();
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
      read_delta(*delta);
    }
    // A string finish_reason overwrites the previous one; a null value leaves it unchanged.
    if (const auto finish = choice.find("finish_reason"); finish != choice.end() && finish->is_string()) {
      reply_.finish_reason = finish->get<std::string>();
    }
  }

  // Hands over the tool calls and the usage once the stream has ended; tells what went wrong, if anything.
  std::string finish() {
    // Reasoning details are handed over even when an error ended the stream, in ascending index
    // order because details_ is a std::map.
    if (!details_.empty()) {
      Json list = Json::array();
      for (auto& [index, detail] : details_) list.push_back(std::move(detail));
      reply_.message.reasoning_blocks = list.dump();
    }
    // On error no tool calls are delivered and on_usage is not called.
    if (!error_.empty()) return error_;
    // Calls go out in index order. For example, a call at index 2 with no id becomes "call_2", and
    // empty arguments become "{}".
    for (auto& [index, call] : calls_) {
      if (call.arguments.empty()) call.arguments = "{}";
      // A tool result must name its call; some servers leave the id out.
      if (call.id.empty()) call.id = "call_" + std::to_string(index);
      if (handlers_.on_tool_call) handlers_.on_tool_call(call);
      reply_.message.tool_calls.push_back(std::move(call));
    }
    // Cleared so a second finish cannot deliver the same calls again.
    calls_.clear();
    if (reply_.usage && handlers_.on_usage) handlers_.on_usage(*reply_.usage);
    // Without [DONE] or any finish_reason the reply counts as cut off. [DONE] alone is enough to
    // take the default reason below.
    if (!done_ && reply_.finish_reason.empty()) {
      return "The connection to " + endpoint_.provider + " closed before the reply was complete.";
    }
    if (reply_.finish_reason.empty())
      reply_.finish_reason = reply_.message.tool_calls.empty() ? "stop" : "tool_calls";
    // The older "function_call" reason is reported as "tool_calls".
    if (reply_.finish_reason == "function_call") reply_.finish_reason = "tool_calls";
    return {};
  }

 private:
  void read_delta(const Json& delta) {
    // Text is appended to the message and forwarded piece by piece as it arrives.
    if (std::string text = text_member(delta, "content"); !text.empty()) {
      reply_.message.text += text;
      if (handlers_.on_text) handlers_.on_text(text);
    }
    // reasoning_content is preferred; "reasoning" is read only when the former is empty.
    std::string reasoning = text_member(delta, "reasoning_content");
    if (reasoning.empty()) reasoning = text_member(delta, "reasoning");
    if (!reasoning.empty()) {
      reply_.message.reasoning += reasoning;
      if (handlers_.on_reasoning) handlers_.on_reasoning(reasoning);
    }
    if (const auto details = delta.find("reasoning_details"); details != delta.end() && details->is_array()) {
      read_details(*details);
    }
    const auto calls = delta.find("tool_calls");
    if (calls == delta.end() || !calls->is_array()) return;
    for (const auto& piece : *calls) {
      if (!piece.is_object()) continue;
      const std::string id = text_member(piece, "id");
      // Without an index, pieces are matched by id. For example, {id:"a"} starts index 0, a piece
      // with no id continues the highest index 0, and {id:"b"} starts index 1 (calls_.size()).
      int index = -1;
      if (const auto found = piece.find("index"); found != piece.end() && found->is_number_integer()) {
        index = found->get<int>();
      } else {
        // Some servers leave out the index: a piece with a new id starts a call, others continue the last.
        for (const auto& [known, call] : calls_) {
          if (!id.empty() && call.id == id) index = known;
        }
        if (index < 0)
          index = id.empty() && !calls_.empty() ? calls_.rbegin()->first : static_cast<int>(calls_.size());
      }
      ToolCall& call = calls_[index];
      if (!id.empty()) call.id = id;
      if (const auto function = piece.find("function"); function != piece.end() && function->is_object()) {
        const std::string name = text_member(*function, "name");
        // The name is appended only when it differs from the current name, so fragments join
        // ("read" + "_file") while a repeated full name is not doubled.
        if (!name.empty() && call.name != name) call.name += name;
        if (const auto arguments = function->find("arguments"); arguments != function->end()) {
          // String arguments are fragments and are concatenated; an object is serialized and
          // appended whole.
          if (arguments->is_string()) {
            call.arguments += arguments->get<std::string>();
          } else if (arguments->is_object()) {
            call.arguments += arguments->dump();
          }
        }
      }
    }
  }

  // Pieces of one reasoning detail share an index: their texts join, other members take the latest value.
  void read_details(const Json& pieces) {
    for (const auto& piece : pieces) {
      if (!piece.is_object()) continue;
      // A piece without an index takes details_.size() as its index, so it opens a new entry when
      // the existing indexes are dense from 0.
      const int index = piece.value("index", static_cast<int>(details_.size()));
      Json& detail = details_[index];
      if (!detail.is_object()) detail = Json::object();
      for (const auto& [key, value] : piece.items()) {
        const auto known = detail.find(key);
        // Strings under text and summary are concatenated. Other members take the newest value,
        // but a null only fills a key that is still absent.
        if ((key == "text" || key == "summary") && value.is_string() && known != detail.end() &&
            known->is_string()) {
          *known = known->get<std::string>() + value.get<std::string>();
        } else if (!value.is_null() || known == detail.end()) {
          detail[key] = value;
        }
      }
    }
  }

  const Endpoint& endpoint_;
  const StreamHandlers& handlers_;
  Reply& reply_;
  // Both maps are keyed by stream index, so finish emits entries in index order whatever the
  // arrival order.
  std::map<int, Json> details_;
  std::map<int, ToolCall> calls_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

// Builds the request and lets stream_exchange feed each SSE event to ChatStream::event.
// stream_exchange also receives finish, whose returned text describes any failure.
Reply stream_openai_chat(const Endpoint& endpoint, const Conversation& conversation,
                         const std::vector<ToolDefinition>& tools, const CallOptions& options,
                         const StreamHandlers& handlers, CancelToken& cancel) {
  Reply reply;
  // The role is set up front, so even a failed or cancelled reply carries an assistant message.
  reply.message.role = Role::assistant;
  HttpRequest request;
  request.url = join_url(endpoint.base_url, "/chat/completions");
  request.body = request_body(endpoint, conversation, tools, options).dump();
  request.headers = {"Content-Type: application/json", "Accept: text/event-stream"};
  // With an empty key no Authorization header is sent.
  if (!endpoint.key.empty()) request.headers.push_back("Authorization: Bearer " + endpoint.key);

  ChatStream stream(endpoint, handlers, reply);
  stream_exchange(
      endpoint, request, cancel, reply, [&](const SseEvent& event) { stream.event(event); },
      [&] { return stream.finish(); });
  return reply;
}

}  // namespace tessary::agent::llm
