// The built-in agent: the loop of model calls and tool calls that drives one run.

#include <string>
#include <vector>

#include "runs/engine.hpp"

namespace tessary::agent::runs {

namespace {

// The error sent when the run's provider gives no usable endpoint, whether the provider is
// missing, has no key, or is refused by endpoint_for.
constexpr const char* kNoAccount =
    "No AI account is set up for the agent. Add an AI account in Settings → AI for the agent, then run again.";

// The provider the run asked for as an endpoint; nothing when it cannot be used.
std::optional<llm::Endpoint> usable_endpoint(const RunRequest& request) {
  if (!request.provider) return std::nullopt;
  const ProviderChoice& choice = *request.provider;
  try {
    llm::Endpoint endpoint = llm::endpoint_for(choice.provider, choice.api_key, choice.base_url);
    // Every provider except "custom" needs a key; a custom endpoint is allowed to run without one.
    if (endpoint.key.empty() && choice.provider != "custom") return std::nullopt;
    return endpoint;
  } catch (const llm::ModelError&) {
    return std::nullopt;
  }
}

EngineOutcome run_builtin(const RunRequest& request, const RunProject& project, RunChannel& channel) {
  (void)project;
  const auto endpoint = usable_endpoint(request);
  if (!endpoint) {
    channel.emit({{"type", "error"}, {"message", kNoAccount}});
    return EngineOutcome::failed;
  }
  // request.provider is set here, because usable_endpoint returns an endpoint only when it is
  // present.
  const std::string model = request.provider->model_id;
  // The session event names the engine "pi" and an empty tool list, since no tools are offered to
  // the model.
  channel.emit({{"type", "session"}, {"engine", "pi"}, {"model", model}, {"tools", Json::array()}});

  llm::Conversation conversation;
  conversation.system = "You are a coding agent working in the user's project.";
  conversation.messages.push_back(llm::Message::user(request.prompt));
  llm::CallOptions options;
  options.model = model;
  options.reasoning = request.thinking;
  llm::StreamHandlers handlers;
  handlers.on_text = [&](std::string_view delta) {
    channel.emit({{"type", "text_delta"}, {"delta", std::string(delta)}});
  };
  handlers.on_reasoning = [&](std::string_view delta) {
    channel.emit({{"type", "thinking_delta"}, {"delta", std::string(delta)}});
  };
  // One streamed call with no tools: text and reasoning go out as deltas while they arrive, and
  // the channel's cancel token can stop the call.
  const llm::Reply reply = llm::stream_chat(*endpoint, conversation, {}, options, handlers, channel.cancel_token());
  // A cancelled run ends without an error event.
  if (reply.outcome == llm::Outcome::cancelled) return EngineOutcome::cancelled;
  if (reply.outcome == llm::Outcome::failed) {
    channel.emit({{"type", "error"}, {"message", reply.error}});
    return EngineOutcome::failed;
  }
  // After the deltas, the whole text is sent once more as a single text event and reused as the
  // completion summary; empty text skips the text event but still completes.
  if (!reply.message.text.empty()) channel.emit({{"type", "text"}, {"text", reply.message.text}});
  channel.emit({{"type", "completion"}, {"status", "success"}, {"summary", reply.message.text}});
  return EngineOutcome::completed;
}

}  // namespace

EngineOutcome run_engine(const RunRequest& request, const RunProject& project, RunChannel& channel) {
  // Only the engine "pi" runs; any other name gets an error event and a failed outcome.
  if (request.engine == "pi") return run_builtin(request, project, channel);
  channel.emit({{"type", "error"}, {"message", "The " + request.engine + " engine cannot run yet."}});
  return EngineOutcome::failed;
}

}  // namespace tessary::agent::runs
