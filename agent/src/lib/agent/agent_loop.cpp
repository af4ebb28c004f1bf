// The built-in agent (`pi`): model calls and tool calls, in turn, until the model answers without a tool
// call; then a check that the project still builds and, for a web project with the preview tools, that its
// scene still loads without errors and its XR fixtures replay as recorded.
//
// How a run ends:
// - completed: the model finished (completion `success`, or `check_failed` when the last build or scene check
//   failed), or a limit stopped it: the run's budget (guardrail `budget`), the step limit (guardrail
//   `step_limit`) or, in System One's assist mode, its judgement that the agent is stuck repeating itself
//   (guardrail `stuck`), all with completion `stopped`. The work done until then stays, like any finished
//   run.
// - failed: no usable AI account, the provider refused or failed (an `error` says why), a folder missing.
// - cancelled: the run's cancel token fired; the model call and any command end at once.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/agent_context.hpp"
#include "agent/agent_tools.hpp"
#include "agent/project_check.hpp"
#include "agent/run_engine.hpp"
#include "agent/system_one.hpp"
#include "files/path_guard.hpp"
#include "files/project_layout.hpp"
#include "models/chatgpt_signin.hpp"
#include "models/cli_engines.hpp"
#include "models/provider_keys.hpp"
#include "preview/check_store.hpp"
#include "preview/scene_check.hpp"
#include "runs/engine.hpp"
#include "runs/run_events.hpp"
#include "util/domain_error.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {

namespace {

constexpr int kMaxSteps = 50;         // model calls of one run
constexpr int kMaxCheckAttempts = 2;  // a failed check gets the model one chance to fix it
constexpr std::size_t kCheckOutputForModel = 6000;
// The same tool call this many times among the last few makes System One ask whether the agent is stuck;
// after a check it waits as many calls again before the next.
constexpr std::size_t kSameCallsForLoopCheck = 3;
constexpr std::size_t kCallsLookedAt = 4;
constexpr std::size_t kStepsShownToJudge = 6;

constexpr const char* kNoAccount =
    "The agent has no AI account to work with. Add an AI account in Settings → AI for the agent, then send "
    "the prompt again.";

// Accounts of kinds the built-in agent cannot use yet: why, in the user's words.
std::optional<std::string> unsupported_account(const std::string& provider) {
  std::string kind;
  if (provider == "venice-wallet") kind = "A Venice wallet";
  if (provider == "routstr") kind = "A Routstr balance";
  if (kind.empty()) return std::nullopt;
  return kind +
         " cannot run the agent in this version of Tessary yet. Add an AI account with an API key in "
         "Settings → AI for the agent, then send the prompt again.";
}

constexpr const char* kSignedOut =
    "The agent's AI account is your ChatGPT plan, but Tessary is not signed in with ChatGPT. Sign in with "
    "ChatGPT in Settings → AI for the agent, then send the prompt again.";

constexpr const char* kHostedSignedOut =
    "The agent's AI account is your Tessary account, but you are signed out of it. Sign in again in "
    "Settings → Tessary account, then send the prompt again.";
constexpr const char* kCreditsUsedUp =
    "Your Tessary Credits are used up, so the agent stopped. Add Credits to your Tessary account or choose "
    "another AI account in Settings → AI for the agent, then send the prompt again.";

// The provider the run asked for as an endpoint; nothing when it cannot be used.
std::optional<llm::Endpoint> usable_endpoint(const RunRequest& request) {
  if (!request.provider) return std::nullopt;
  const ProviderChoice& choice = *request.provider;
  try {
    llm::Endpoint endpoint = llm::endpoint_for(choice.provider, choice.api_key, choice.base_url);
    // Only a custom endpoint (a local server) may go without a key.
    if (endpoint.key.empty() && choice.provider != "custom") return std::nullopt;
    return endpoint;
  } catch (const llm::ModelError&) {
    return std::nullopt;
  }
}

// A provider's error text, with the key taken out should the provider have echoed it.
std::string without_key(std::string text, const std::string& key) {
  if (key.size() < 4) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
    text.replace(at, key.size(), "…");
  return text;
}

std::string tail_of(const std::string& text, std::size_t limit) {
  return text.size() <= limit ? text : "…" + text.substr(text.size() - limit);
}

class BuiltinRun {
 public:
  BuiltinRun(const RunRequest& request, const RunProject& project, RunChannel& channel,
             llm::Endpoint endpoint, const EngineSettings& settings)
      : request_(request),
        project_(project),
        channel_(channel),
        settings_(settings),
        endpoint_(std::move(endpoint)),
        tools_(project, channel),
        judge_(request.system_one, vur_base_url_setting(), kJudgeCallTimeoutMs, settings.hosted_url) {
    tools_.use_judge(&judge_, request.prompt);
    if (request.fast) tools_.use_fast(*request.fast, settings.hosted_url);
    if (request.worlds) tools_.use_worlds(*request.worlds, settings.hosted_url);
  }

  EngineOutcome run();

 private:
  // One model call; deltas and usage are logged as they come.
  llm::Reply call_model();
  // Whether the spend so far crossed the run's budget; logs the guardrail when it did.
  bool over_budget();
  void take_steering();
  // Whether a memory note that matched the prompt's words goes to the model: in assist, not when System One
  // is sure it has nothing to do with the request.
  bool keep_note(std::string_view scope, const Json& item);
  // Whether System One, asked after the same call came again and again, stopped the run as stuck.
  bool stuck(const llm::ToolCall& call, const Json& args);
  EngineOutcome finish(const std::string& status);
  EngineOutcome fail(const std::string& message);
  // The scene check of this attempt, when the project can have one here: its outcome is logged and kept.
  std::optional<preview::SceneCheckResult> check_scene(int attempt);
  void keep_cover(const std::string& png);

  const RunRequest& request_;
  const RunProject& project_;
  RunChannel& channel_;
  const EngineSettings& settings_;
  llm::Endpoint endpoint_;
  AgentTools tools_;
  SystemOneJudge judge_;
  std::vector<std::string> calls_;  // each tool call as name and arguments, oldest first
  std::size_t calls_at_loop_check_ = 0;
  llm::Conversation conversation_;
  std::string last_text_;
  double cost_usd_ = 0;
  long long tokens_ = 0;
};

EngineOutcome BuiltinRun::run() {
  const std::string& model = request_.provider->model_id;
  channel_.emit(events::session("pi", model, AgentTools::names(tools_.fast(), tools_.worlds())));

  const AgentContext context =
      build_context(request_, project_,
                    [this](std::string_view scope, const Json& item) { return keep_note(scope, item); });
  channel_.emit(events::context(context.pieces, context.prompt_hash));
  if (!context.recalled.empty()) {
    channel_.emit(events::memory_recalled(context.recalled, false));
  }
  conversation_.system = context.system;
  conversation_.messages.push_back(llm::Message::user(context.first_message));

  int attempts = 0;
  std::optional<bool> last_check;
  std::size_t writes_at_check = 0;
  for (int step = 0;; ++step) {
    if (step >= kMaxSteps) {
      channel_.emit(events::guardrail(
          "step_limit", "the agent took " + std::to_string(kMaxSteps) + " steps without finishing",
          "stopped"));
      return finish("stopped");
    }
    take_steering();
    if (channel_.cancel_token().cancelled()) return EngineOutcome::cancelled;

    llm::Reply reply = call_model();
    if (reply.outcome == llm::Outcome::cancelled || channel_.cancel_token().cancelled()) {
      return EngineOutcome::cancelled;
    }
    if (reply.outcome == llm::Outcome::failed) {
      std::string message =
          reply.error.empty() ? "The model provider failed without saying why." : reply.error;
      // ChatGPT no longer takes a session it ended (signed out elsewhere): only a new sign-in helps.
      if (endpoint_.provider == "openai-codex" && message.find("HTTP 401") != std::string::npos) {
        if (message.ends_with('.')) message.pop_back();
        message += ". Sign in with ChatGPT again in Settings → AI for the agent.";
      }
      // The hosted agent refuses a token that expired or was signed out, and an account without Credits.
      if (endpoint_.provider == "tessary" && reply.http_status == 401) message = kHostedSignedOut;
      if (endpoint_.provider == "tessary" && reply.http_status == 402) message = kCreditsUsedUp;
      return fail(message);
    }
    if (reply.message.text.find_first_not_of(" \t\r\n") != std::string::npos) {
      last_text_ = reply.message.text;
      channel_.emit(events::text(reply.message.text));
    }
    const std::vector<llm::ToolCall> calls = reply.message.tool_calls;
    conversation_.messages.push_back(std::move(reply.message));
    if (over_budget()) return finish("stopped");

    if (calls.empty()) {
      if (reply.finish_reason == "length") {
        conversation_.messages.push_back(
            llm::Message::user("Your answer was cut off at the output limit. Go on where it stopped."));
        continue;
      }
      // Steering that came in while the model was answering gets an answer too.
      const std::size_t before = conversation_.messages.size();
      take_steering();
      if (conversation_.messages.size() != before) continue;

      const bool changed_since_check = tools_.write_count() > writes_at_check;
      if (!changed_since_check || attempts >= kMaxCheckAttempts) break;
      const auto check = project_check_for(project_);
      // Unconfined, the check would run code the agent wrote without asking anybody.
      if (!check || !tools_.commands_confined()) break;
      ++attempts;
      writes_at_check = tools_.write_count();
      const CheckResult result = run_project_check(*check, project_, channel_.cancel_token());
      if (result.cancelled || channel_.cancel_token().cancelled()) return EngineOutcome::cancelled;
      channel_.emit(events::verification({.pass = result.pass,
                                          .kind = "build",
                                          .attempt = attempts,
                                          .summary = result.summary,
                                          .screenshot = false,
                                          .baseline = false}));
      last_check = result.pass;
      if (result.pass) {
        const auto scene = check_scene(attempts);
        if (channel_.cancel_token().cancelled() || (scene && scene->cancelled))
          return EngineOutcome::cancelled;
        if (!scene) break;
        last_check = scene->pass;
        if (scene->pass || attempts >= kMaxCheckAttempts) break;
        conversation_.messages.push_back(llm::Message::user(
            "The app builds, but the check that its scene loads in a browser failed after your changes.\n" +
            tail_of(scene->report_for_model(), kCheckOutputForModel) + "\nFix the cause, then finish."));
        continue;
      }
      if (attempts >= kMaxCheckAttempts) break;
      conversation_.messages.push_back(llm::Message::user(
          "The check `" + check->label + "` failed after your changes. Its output:\n```\n" +
          tail_of(result.output, kCheckOutputForModel) + "\n```\nFix the cause, then finish."));
      continue;
    }

    for (const llm::ToolCall& call : calls) {
      const Json args = AgentTools::arguments_of(call);
      channel_.emit(events::tool_call(call.id, call.name, args.is_object() ? args : Json::object()));
      const AgentTools::Outcome outcome = tools_.run(call, args);
      if (channel_.cancel_token().cancelled()) return EngineOutcome::cancelled;
      channel_.emit(events::tool_result(call.id, call.name, outcome.is_error, outcome.summary));
      conversation_.messages.push_back(llm::Message::tool_result(call.id, outcome.content, outcome.is_error));
      if (stuck(call, args)) return finish("stopped");
      if (channel_.cancel_token().cancelled()) return EngineOutcome::cancelled;
    }
  }
  return finish(last_check == false ? "check_failed" : "success");
}

// The first passing check gives a project without a picture its picture; one the person chose (or one
// an earlier check gave) is never replaced.
void BuiltinRun::keep_cover(const std::string& png) {
  try {
    const PathGuard project(project_.folder);
    if (!project.exists(kCoverFile)) project.write_file(kCoverFile, png);
  } catch (const std::exception& failure) {
    spdlog::warn("the picture of project {} could not be kept: {}", project_.id, failure.what());
  }
}

std::optional<preview::SceneCheckResult> BuiltinRun::check_scene(int attempt) {
  if (settings_.preview == nullptr || !preview::has_preview_tools(project_.folder)) return std::nullopt;
  // Without a browser on this computer the check is skipped; the home screen already says so, and offers
  // the download.
  const auto browser = settings_.preview->browser();
  if (!browser) return std::nullopt;
  preview::SceneCheckResult result;
  try {
    const std::string address = settings_.preview->address(project_.id, project_.folder);
    result = preview::run_scene_check(address, *browser, project_.folder, channel_.cancel_token(),
                                      settings_.scene_limits);
  } catch (const std::exception& failure) {
    result.pass = false;
    result.summary = std::string("the development server did not start: ") + failure.what();
    result.errors.push_back(result.summary);
  }
  if (result.cancelled || channel_.cancel_token().cancelled()) return result;
  bool kept = false;
  if (!project_.run_dir.empty()) {
    try {
      preview::keep_check(project_.run_dir, attempt, result);
      kept = true;
    } catch (const std::exception& failure) {
      spdlog::warn("the scene check of project {} could not be kept: {}", project_.id, failure.what());
    }
  }
  if (result.pass && !result.cover.empty()) keep_cover(result.cover);
  channel_.emit(events::verification({.pass = result.pass,
                                      .kind = "scene",
                                      .attempt = attempt,
                                      .summary = result.summary,
                                      .screenshot = kept && !result.picture.empty(),
                                      .baseline = kept && result.baseline_offer()}));
  return result;
}

llm::Reply BuiltinRun::call_model() {
  llm::CallOptions options;
  options.model = request_.provider->model_id;
  options.reasoning = request_.thinking;
  llm::StreamHandlers handlers;
  handlers.on_text = [this](std::string_view delta) { channel_.emit(events::text_delta(delta)); };
  handlers.on_reasoning = [this](std::string_view delta) { channel_.emit(events::thinking_delta(delta)); };
  handlers.on_usage = [this](const llm::Usage& usage) {
    const double cost = usage.cost_usd.value_or(0);
    cost_usd_ += cost;
    tokens_ += usage.input_tokens + usage.output_tokens + usage.cache_read_tokens + usage.cache_write_tokens;
    channel_.emit(events::usage({.cost_usd = cost,
                                 .input = usage.input_tokens,
                                 .output = usage.output_tokens,
                                 .cache_read = usage.cache_read_tokens,
                                 .cache_write = usage.cache_write_tokens},
                                request_.provider->model_id));
  };
  return llm::stream_chat(endpoint_, conversation_, AgentTools::definitions(tools_.fast(), tools_.worlds()),
                          options, handlers, channel_.cancel_token());
}

bool BuiltinRun::over_budget() {
  const Budget& budget = request_.budget;
  std::string detail;
  char figure[64];
  if (budget.max_cost_usd && cost_usd_ > *budget.max_cost_usd) {
    std::snprintf(figure, sizeof figure, "$%.4f spent, the run's budget is $%.4f", cost_usd_,
                  *budget.max_cost_usd);
    detail = figure;
  } else if (budget.max_tokens && tokens_ > *budget.max_tokens) {
    detail =
        std::to_string(tokens_) + " tokens used, the run's budget is " + std::to_string(*budget.max_tokens);
  } else {
    return false;
  }
  channel_.emit(events::guardrail("budget", detail, "stopped"));
  return true;
}

void BuiltinRun::take_steering() {
  for (std::string& text : channel_.take_steering()) {
    conversation_.messages.push_back(llm::Message::user(std::move(text)));
  }
}

bool BuiltinRun::keep_note(std::string_view scope, const Json& item) {
  if (!judge_.active() || channel_.cancel_token().cancelled()) return true;
  std::string note = "[" + item.value("kind", "") + "] " + item.value("title", "");
  if (const std::string body = item.value("body", ""); !body.empty()) note += ": " + body;
  const Judgement judgement =
      judge_.ask(SystemOneQuestion::note_relevant, note, request_.prompt, &channel_.cancel_token());
  const bool leave_out = judge_.mode() == SystemOneMode::assist && judgement.answered && !judgement.yes &&
                         judgement.confidence >= kApproveConfidence;
  std::string summary = "no answer from System One, the note goes with the request";
  if (judgement.answered) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.2f", judgement.confidence);
    summary = std::string(judgement.yes ? "relevant" : "not relevant") + " (" + figure +
              "): " + item.value("title", "") + " (" + std::string(scope) + " memory)";
    if (leave_out) {
      summary += " → left out";
    } else if (judge_.mode() == SystemOneMode::shadow) {
      summary += " · shadow: not acted on";
    }
  }
  channel_.emit(events::decision_made(decision_of(judgement, "memory_relevance", summary, leave_out)));
  return !leave_out;
}

bool BuiltinRun::stuck(const llm::ToolCall& call, const Json& args) {
  calls_.push_back(call.name + " " + (args.is_object() ? args.dump() : call.arguments));
  if (!judge_.active() || calls_.size() < calls_at_loop_check_ + kCallsLookedAt) return false;
  const auto recent = calls_.end() - static_cast<std::ptrdiff_t>(kCallsLookedAt);
  const bool repeated = std::any_of(recent, calls_.end(), [&](const std::string& one) {
    return static_cast<std::size_t>(std::count(recent, calls_.end(), one)) >= kSameCallsForLoopCheck;
  });
  if (!repeated) return false;
  calls_at_loop_check_ = calls_.size();

  std::string steps;
  const std::size_t shown = std::min(calls_.size(), kStepsShownToJudge);
  for (auto it = calls_.end() - static_cast<std::ptrdiff_t>(shown); it != calls_.end(); ++it) {
    steps += "- " + (it->size() > 400 ? it->substr(0, 400) + "…" : *it) + "\n";
  }
  const Judgement judgement =
      judge_.ask(SystemOneQuestion::repeating, steps, request_.prompt, &channel_.cancel_token());
  if (channel_.cancel_token().cancelled()) return false;
  const bool stop = judge_.mode() == SystemOneMode::assist && judgement.answered && judgement.yes &&
                    judgement.confidence >= kApproveConfidence;
  std::string summary = "no answer from System One, the agent goes on";
  if (judgement.answered) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.2f", judgement.confidence);
    summary = std::string(judgement.yes ? "repeating itself" : "making progress") + " (" + figure + ")";
    if (stop) {
      summary += " → run stopped";
    } else if (judge_.mode() == SystemOneMode::shadow) {
      summary += " · shadow: not acted on";
    } else if (judgement.yes) {
      summary += " · not sure enough, the agent goes on";
    }
  }
  channel_.emit(events::decision_made(decision_of(judgement, "loop_check", summary, stop)));
  if (!stop) return false;
  channel_.emit(events::guardrail(
      "stuck", "System One judged that the agent was repeating " + call.name + " without making progress",
      "stopped"));
  return true;
}

EngineOutcome BuiltinRun::finish(const std::string& status) {
  channel_.emit(events::completion(status, last_text_));
  return EngineOutcome::completed;
}

EngineOutcome BuiltinRun::fail(const std::string& message) {
  channel_.emit(events::error(without_key(message, endpoint_.key)));
  return EngineOutcome::failed;
}

EngineOutcome run_builtin(const RunRequest& request, const RunProject& project, RunChannel& channel,
                          const EngineSettings& settings) {
  std::optional<llm::Endpoint> endpoint;
  const bool chatgpt = request.provider && request.provider->provider == "openai-codex";
  const bool hosted = request.provider && request.provider->provider == "tessary";
  if (chatgpt) {
    // A ChatGPT plan has no key in the request: the service holds the session, refreshed here when due.
    try {
      if (!project.state_dir.empty())
        endpoint = chatgpt_endpoint(project.state_dir, settings.chatgpt_backend);
    } catch (const Error& error) {
      channel.emit(events::error(error.what()));
      return EngineOutcome::failed;
    }
    if (!endpoint) {
      channel.emit(events::error(kSignedOut));
      return EngineOutcome::failed;
    }
  } else if (hosted) {
    // The token goes only to the hosted service the app is set up with, whatever address came along.
    if (request.provider->api_key.empty()) {
      channel.emit(events::error(kHostedSignedOut));
      return EngineOutcome::failed;
    }
    endpoint = llm::endpoint_for("tessary", request.provider->api_key, hosted_agent_api(settings.hosted_url));
  } else {
    endpoint = usable_endpoint(request);
  }
  if (!endpoint) {
    const auto unsupported =
        request.provider ? unsupported_account(request.provider->provider) : std::nullopt;
    channel.emit(events::error(unsupported.value_or(kNoAccount)));
    return EngineOutcome::failed;
  }
  if (request.provider->model_id.empty()) {
    channel.emit(events::error("The AI account names no model. Choose one in Settings → AI for the agent."));
    return EngineOutcome::failed;
  }
  std::error_code missing;
  if (!std::filesystem::is_directory(project.folder, missing)) {
    channel.emit(events::error("The project's folder is missing, so the agent cannot work in it."));
    return EngineOutcome::failed;
  }
  // A session's token is no key: it runs out, and the model list of the hosted agent is public.
  if (!chatgpt && !hosted)
    remember_provider_key(request.provider->provider, request.provider->base_url, endpoint->key);
  try {
    BuiltinRun run(request, project, channel, std::move(*endpoint), settings);
    return run.run();
  } catch (const std::exception& error) {
    // Not the provider's error text (that is an `error` of the run above): a fault of the service itself.
    spdlog::error("the agent of project {} stopped: {}", project.id, error.what());
    if (channel.cancel_token().cancelled()) return EngineOutcome::cancelled;
    channel.emit(events::error(std::string("The agent stopped on an internal error: ") + error.what()));
    return EngineOutcome::failed;
  }
}

}  // namespace

EngineOutcome run_engine(const RunRequest& request, const RunProject& project, RunChannel& channel,
                         const EngineSettings& settings) {
  if (request.engine == "pi") return run_builtin(request, project, channel, settings);
  return run_cli_engine(request, project, channel);
}

}  // namespace tessary::agent::runs
