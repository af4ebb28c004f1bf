#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent::llm {

// A tool call the model made: `arguments` is the JSON text of the arguments object ("{}" when the model sent
// none).
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

enum class Role { user, assistant, tool };

// One message of a conversation.
// - user: `text`.
// - assistant: `text`, `tool_calls`, the reasoning it showed (`reasoning`), and `reasoning_blocks`: the JSON
//   text of an array of the provider's own reasoning blocks (Anthropic's signed `thinking` and
//   `redacted_thinking`, OpenRouter's `reasoning_details`), empty when there are none. Keep it as it came:
//   the provider wants those blocks back, unchanged, with the tool calls they led to.
// - tool: the result of the call `tool_call_id`, as `text`; `is_error` when the tool failed.
struct Message {
  Role role = Role::user;
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::string reasoning;
  std::string reasoning_blocks;
  std::string tool_call_id;
  bool is_error = false;

  static Message user(std::string text);
  static Message tool_result(std::string tool_call_id, std::string text, bool is_error = false);
};

// A tool the model may call: `parameters` is the JSON text of a JSON-schema object.
struct ToolDefinition {
  std::string name;
  std::string description;
  std::string parameters;
};

struct Conversation {
  std::string system;
  std::vector<Message> messages;
};

enum class ReasoningLevel { off, low, medium, high };

// `off`, `low`, `medium`, `high`; anything else reads as medium.
ReasoningLevel parse_reasoning_level(std::string_view text);

// The effort word OpenAI's APIs take for a level that thinks at all: `low`, `medium` or `high`.
const char* effort_word(ReasoningLevel level);

struct CallOptions {
  std::string model;
  ReasoningLevel reasoning = ReasoningLevel::medium;
  int max_tokens = 8192;
};

// Token counts of one call. `input_tokens` is the prompt that was not served from the provider's cache;
// `cache_read_tokens` the part that was, `cache_write_tokens` what was written to it. The cost is known only
// when the provider reports it.
struct Usage {
  long long input_tokens = 0;
  long long output_tokens = 0;
  long long cache_read_tokens = 0;
  long long cache_write_tokens = 0;
  std::optional<double> cost_usd;
};

// What a streaming call reports while it runs. Every handler is optional and is called on the calling
// thread.
struct StreamHandlers {
  std::function<void(std::string_view)> on_text;
  std::function<void(std::string_view)> on_reasoning;
  std::function<void(const ToolCall&)> on_tool_call;  // once per call, complete
  std::function<void(const Usage&)> on_usage;         // once, when the provider reported usage
};

enum class Outcome { completed, cancelled, failed };

struct Reply {
  Outcome outcome = Outcome::failed;
  std::string error;          // for `failed`: a text the user can read
  long http_status = 0;       // for `failed` on the provider's refusal: its HTTP status
  std::string finish_reason;  // `stop`, `length`, `tool_calls`, or the provider's own word
  Message message;            // the assistant message as far as it came
  std::optional<Usage> usage;
};

// Stops a call from any thread, at any moment; the call then returns `cancelled` promptly. One token may
// serve several calls in turn; once cancelled it stays cancelled.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // For the transport: `wake` is called by cancel() while registered, to interrupt a wait.
  void set_waker(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

// Chat completions, Anthropic's Messages, or OpenAI's Responses (what a ChatGPT sign-in speaks).
enum class ApiKind { openai_compatible, anthropic, openai_responses };

// How a provider takes the reasoning level: OpenAI's `reasoning_effort`, OpenRouter's `reasoning` object,
// Anthropic's `thinking` budget, or not at all.
enum class ReasoningStyle { none, reasoning_effort, reasoning_object, thinking_budget };

// Where and how to reach one provider. `base_url` ends before the operation (`…/v1`): the calls add
// `/chat/completions`, `/messages`, `/responses` or `/models`. `headers` ("Name: value") go with every call
// besides the key: who the account is, where a provider wants to be told (ChatGPT's account id).
struct Endpoint {
  std::string provider;
  ApiKind api = ApiKind::openai_compatible;
  std::string base_url;
  std::string key;  // may be empty for a local endpoint
  ReasoningStyle reasoning = ReasoningStyle::reasoning_effort;
  std::vector<std::string> headers;
};

// A provider's id, base address and API, as known before any account is chosen.
struct ProviderInfo {
  std::string_view id;
  ApiKind api;
  std::string_view base_url;  // empty for `custom` and `tessary`: the caller gives it
  ReasoningStyle reasoning;
};

const std::vector<ProviderInfo>& provider_table();

// A provider id, its key and, for `custom` and `tessary`, its base address, as an endpoint; a base address
// given for another provider replaces its usual one. Throws ModelError for an unknown provider or a missing
// base address.
Endpoint endpoint_for(std::string_view provider, std::string key, std::string_view base_url = {});

// Failures outside a streaming call (listing models, an unknown provider); the message is the user's text.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One streamed model call. Never throws for what the network or the provider did: that is a `failed` reply.
Reply stream_chat(const Endpoint& endpoint, const Conversation& conversation,
                  const std::vector<ToolDefinition>& tools, const CallOptions& options,
                  const StreamHandlers& handlers, CancelToken& cancel);

struct ModelInfo {
  std::string id;
  std::string name;  // empty when the provider gives none
};

// The provider's `/models` list. Throws ModelError.
std::vector<ModelInfo> list_models(const Endpoint& endpoint);

}  // namespace tessary::agent::llm
