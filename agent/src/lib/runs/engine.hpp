#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "llm/model_client.hpp"

namespace tessary::agent::runs {

using Json = nlohmann::ordered_json;

// The parts of a run request the engine acts on. Secrets (`apiKey`, `walletKey`, access tokens, plugin
// secrets) live only here, in memory, for the run's lifetime: never logged, never written to disk.
struct ProviderChoice {
  std::string provider;  // `openai`, `anthropic`, `custom`, … or `claude-code` / `codex`
  std::string model_id;
  std::string api_key;
  std::string base_url;
};

struct CodeSelection {
  std::string path;
  int from_line = 0;
  int to_line = 0;
  std::string text;
};

struct Budget {
  std::optional<double> max_cost_usd;
  std::optional<long long> max_tokens;
};

// One provider of the run's fast judge, System One, as the request names it. Kinds: `openai-compatible`,
// `anthropic`, `vur` and `tessary` (the hosted model, reached with the user's access token).
struct SystemOneProvider {
  std::string kind{};
  std::string base_url{};  // `openai-compatible` needs one; `anthropic` may give one instead of its own
  std::string model{};
  std::string label{};  // how the client names it; may be empty
  std::string api_key{};
  std::string access_token{};  // `tessary` only
};

struct SystemOneChoice {
  std::string mode = "assist";                 // `assist`, `shadow` or `off`
  std::vector<SystemOneProvider> providers{};  // asked in this order
};

// Fast mode for one run: on only while the user is signed in, with the session's token for the hosted
// service.
struct FastChoice {
  std::string access_token;
};

// Generated worlds for one run: offered only while the user is signed in, with the session's token for the
// hosted service that makes them.
struct WorldsChoice {
  std::string access_token;
};

struct RunRequest {
  std::string prompt;
  std::string project_id;
  std::string engine = "pi";  // `pi`, `claude-code`, `codex`
  std::optional<ProviderChoice> provider;
  Budget budget;
  llm::ReasoningLevel thinking = llm::ReasoningLevel::medium;
  std::optional<CodeSelection> selection;
  SystemOneChoice system_one;          // no providers when the request sent none
  std::optional<FastChoice> fast;      // Fast mode is off without it
  std::optional<WorldsChoice> worlds;  // no world generation without it
  // What the run's record keeps of the request: every member but the secrets, those of unread shape within a
  // bound. Also how the engine reaches members it reads itself.
  Json kept = Json::object();
  std::optional<Json> arm;  // the comparison this run is an arm of, as sent
  // Where the run works instead of the project's folder: an arm's own copy of the project. Set by the
  // service, never read from a request.
  std::optional<std::filesystem::path> workspace;
};

// The project a run works in, as it is when the run leaves the queue.
struct RunProject {
  std::string id;
  std::string name;
  std::string template_id;  // empty when the project has none
  std::filesystem::path folder;
  std::filesystem::path state_dir;  // the service's state folder, where the user's memory lives; empty: none
  std::filesystem::path
      run_dir{};  // the run's own folder in the state, for what its checks keep; empty: none
};

// How the engine talks to the run it drives. One channel per run; every member may be called from any
// thread.
class RunChannel {
 public:
  virtual ~RunChannel() = default;

  // Appends the event (an object whose `type` names its kind) to the run's log, flushed, then hands it to
  // every open stream. Returns its `seq`.
  virtual long long emit(Json event) = 0;

  // Steering texts that arrived since the last call, oldest first. The channel has already logged each one
  // as a `text` event beginning "**You:** "; the engine only passes them to the model.
  virtual std::vector<std::string> take_steering() = 0;

  // Blocks until `runs.approve` answers for `tool_call_id` (true = allowed) or the run is cancelled (false).
  // The engine emits `approval_required` before and `approval_resolved` after.
  virtual bool wait_for_approval(const std::string& tool_call_id) = 0;

  // Cancelled by `runs.cancel`; the engine passes it to every model call and stops commands with it.
  virtual llm::CancelToken& cancel_token() = 0;
};

enum class EngineOutcome { completed, failed, cancelled };

// Runs the agent for one request to its end. The caller has already logged `run_state` `running` and logs
// the terminal `run_state` from the outcome, then records a version of the project when files changed; the
// engine logs everything in between (`session`, `context`, texts, tools, approvals, `usage`, `guardrail`,
// `verification`, `error`, `completion`).
using Engine = std::function<EngineOutcome(const RunRequest&, const RunProject&, RunChannel&)>;

// Reads a `runs.create` body, once, where it arrives: the fields the engine uses and what the record keeps.
// Throws Error invalid with the user's words for a body that is not a run request (no prompt, no project id)
// or that holds a member too large to keep.
RunRequest parse_run_request(const Json& body);

// Reads a `systemOne` object ({mode, providers}), of a run request or of the provider test. Throws Error
// invalid, naming the member at fault, for an unknown mode or kind, a provider that is not an object, or an
// `openai-compatible` one without an address.
SystemOneChoice parse_system_one(const Json& json);

}  // namespace tessary::agent::runs
