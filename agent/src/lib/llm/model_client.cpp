/*
 * Builds conversation messages, maps reasoning-level words, turns a provider id into an Endpoint
 * from a static table, sends a streamed chat to the function for the endpoint's API kind, and
 * fetches and reads a provider's model list. endpoint_for copies the API kind, reasoning style and
 * base address from provider_table. stream_chat and list_models then use that Endpoint for their
 * choice of API, headers and address. CancelToken keeps an atomic flag and a waker callback behind
 * a mutex, so a cancel from another thread can interrupt a wait that registered a waker.
 */
#include "llm/model_client.hpp"

#include <nlohmann/json.hpp>

#include "llm/transport.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::llm {

Message Message::user(std::string text) {
  Message message;
  message.role = Role::user;
  message.text = std::move(text);
  return message;
}

Message Message::tool_result(std::string tool_call_id, std::string text, bool is_error) {
  Message message;
  message.role = Role::tool;
  message.tool_call_id = std::move(tool_call_id);
  message.text = std::move(text);
  message.is_error = is_error;
  return message;
}

// Matching is exact: any other text, including an empty string or "High", falls back to medium.
ReasoningLevel parse_reasoning_level(std::string_view text) {
  if (text == "off") return ReasoningLevel::off;
  if (text == "low") return ReasoningLevel::low;
  if (text == "high") return ReasoningLevel::high;
  return ReasoningLevel::medium;
}

// ReasoningLevel::off reaches the default branch and yields "medium"; request_body calls this only
// after checking that the level is not off.
const char* effort_word(ReasoningLevel level) {
  switch (level) {
    case ReasoningLevel::low:
      return "low";
    case ReasoningLevel::high:
      return "high";
    default:
      return "medium";
  }
}

// The flag is set before taking the lock, so cancelled() reads true at once. The waker runs under
// the mutex, which makes set_waker wait until the call ends. A waker must not call set_waker or
// cancel on the same token, because std::mutex is not recursive.
void CancelToken::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

// Passing an empty function unregisters the waker; cancel() tests it before calling.
void CancelToken::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

const std::vector<ProviderInfo>& provider_table() {
  using enum ApiKind;
  using enum ReasoningStyle;
  // Function-local static, built once on first use even with concurrent callers, then shared by
  // reference. Entries with an empty base_url rely on the caller of endpoint_for to supply one.
  static const std::vector<ProviderInfo> table = {
      {"tessary", openai_compatible, "", reasoning_object},
      {"openai-codex", openai_responses, "https://chatgpt.com/backend-api/codex", reasoning_effort},
      {"anthropic", anthropic, "https://api.anthropic.com/v1", thinking_budget},
      {"openai", openai_compatible, "https://api.openai.com/v1", reasoning_effort},
      {"openrouter", openai_compatible, "https://openrouter.ai/api/v1", reasoning_object},
      {"xai", openai_compatible, "https://api.x.ai/v1", none},
      {"groq", openai_compatible, "https://api.groq.com/openai/v1", none},
      {"mistral", openai_compatible, "https://api.mistral.ai/v1", none},
      {"google", openai_compatible, "https://generativelanguage.googleapis.com/v1beta/openai",
       reasoning_effort},
      {"vercel-ai-gateway", openai_compatible, "https://ai-gateway.vercel.sh/v1", reasoning_object},
      {"venice", openai_compatible, "https://api.venice.ai/api/v1", reasoning_effort},
      {"custom", openai_compatible, "", reasoning_effort},
  };
  return table;
}

// Linear search by exact id; the first matching entry wins.
Endpoint endpoint_for(std::string_view provider, std::string key, std::string_view base_url) {
  for (const auto& info : provider_table()) {
    if (info.id != provider) continue;
    Endpoint endpoint;
    endpoint.provider = std::string(info.id);
    endpoint.api = info.api;
    endpoint.reasoning = info.reasoning;
    endpoint.key = std::move(key);
    // A non-empty caller address replaces the table's. For example, "openai" with an empty
    // base_url keeps the table address, while "custom" with an empty one leaves given empty and
    // throws.
    const std::string_view given = base_url.empty() ? info.base_url : base_url;
    if (given.empty()) {
      // Only "custom" and "tessary" have empty table addresses, so every other id reaches this
      // branch only through a missing address on those two.
      throw ModelError(provider == "custom" ? "A custom provider needs the address of its endpoint."
                                            : "The address of the Tessary agent is not known.");
    }
    endpoint.base_url = std::string(given);
    return endpoint;
  }
  // Reached when no table id matches, an empty provider included.
  throw ModelError("Unknown model provider \"" + std::string(provider) + "\".");
}

Reply stream_chat(const Endpoint& endpoint, const Conversation& conversation,
                  const std::vector<ToolDefinition>& tools, const CallOptions& options,
                  const StreamHandlers& handlers, CancelToken& cancel) {
  // Any API kind other than these two uses the chat-completions stream.
  if (endpoint.api == ApiKind::anthropic) {
    return stream_anthropic_messages(endpoint, conversation, tools, options, handlers, cancel);
  }
  if (endpoint.api == ApiKind::openai_responses) {
    return stream_openai_responses(endpoint, conversation, tools, options, handlers, cancel);
  }
  return stream_openai_chat(endpoint, conversation, tools, options, handlers, cancel);
}

std::vector<ModelInfo> list_models(const Endpoint& endpoint) {
  HttpRequest request;
  request.url = join_url(endpoint.base_url, "/models");
  request.timeout_seconds = 30;
  // Anthropic gets its key in x-api-key even when the key is empty, plus a version header and a
  // limit query. The other providers send a Bearer header only when a key is present.
  if (endpoint.api == ApiKind::anthropic) {
    request.url += "?limit=1000";
    request.headers.push_back("x-api-key: " + endpoint.key);
    request.headers.push_back("anthropic-version: 2023-06-01");
  } else if (!endpoint.key.empty()) {
    request.headers.push_back("Authorization: Bearer " + endpoint.key);
  }
  // Endpoint headers go after the auth header and before Accept.
  request.headers.insert(request.headers.end(), endpoint.headers.begin(), endpoint.headers.end());
  request.headers.push_back("Accept: application/json");
  std::string body;
  const HttpResult result = http_exchange(
      request, [&](std::string_view bytes) { body.append(bytes); }, nullptr);
  // A transport failure is reported before the HTTP status is looked at; a status of 400 or more
  // is described from error_body.
  if (!result.failure.empty()) throw ModelError(result.failure);
  if (result.status >= 400)
    throw ModelError(http_error_text(endpoint.provider, result.status, result.error_body));

  const auto json = parse_json<nlohmann::json>(body);
  const nlohmann::json* list = nullptr;
  // Any top-level value other than an array, or an object holding an array under "data" or
  // "models", leaves list null and throws.
  if (json.is_array()) {
    list = &json;
  } else if (json.is_object()) {
    // "data" is checked before "models", and the first array found is used.
    for (const char* key : {"data", "models"}) {
      if (const auto found = json.find(key); found != json.end() && found->is_array()) {
        list = &*found;
        break;
      }
    }
  }
  if (list == nullptr) throw ModelError(endpoint.provider + " sent a model list this app cannot read.");
  std::vector<ModelInfo> models;
  // For example, ["a", {"id":"b","display_name":"B"}, {"name":"x"}] gives a and b with name B; the
  // third entry has no id and is dropped.
  for (const auto& entry : *list) {
    ModelInfo model;
    if (entry.is_string()) {
      model.id = entry.get<std::string>();
    } else if (entry.is_object()) {
      if (const auto id = entry.find("id"); id != entry.end() && id->is_string())
        model.id = id->get<std::string>();
      for (const char* key : {"name", "display_name"}) {
        if (const auto name = entry.find(key); name != entry.end() && name->is_string()) {
          model.name = name->get<std::string>();
          break;
        }
      }
    }
    if (!model.id.empty()) models.push_back(std::move(model));
  }
  return models;
}

}  // namespace tessary::agent::llm
