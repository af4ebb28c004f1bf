#pragma once

// System One: a small, fast model asked narrow yes-or-no questions during a run. Its answers can only ever
// spare the user a question: a command the fixed rules would ask about may run without asking when the judge
// is sure it is harmless (mode `assist`). It never denies anything and never allows what the rules keep for
// the user; in `shadow` it is asked and logged only, in `off` never asked.
//
// The run's providers are asked in order and the first that answers wins. One that fails (no address, a
// refused connection, an HTTP error, no yes or no in its answer, too slow) is skipped; when none answers,
// the fixed rules decide as if there were no judge.
//
// Confidence comes from the answer token's logprobs when an OpenAI-compatible server returns them, else from
// how many of several samples agree (5 for OpenAI-compatible servers, 3 for Anthropic, which has no
// logprobs).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/model_client.hpp"
#include "models/hosted_agent.hpp"
#include "runs/engine.hpp"
#include "runs/run_events.hpp"

namespace tessary::agent::runs {

struct ProviderAnswer;

enum class SystemOneMode { assist, shadow, off };

// `assist`, `shadow`, `off`; anything else reads as assist, the default.
SystemOneMode system_one_mode(std::string_view text);

enum class SystemOneQuestion {
  command_harmless,  // subject: the command
  note_relevant,     // subject: the memory note
  repeating,         // subject: the agent's last steps, one a line
};

// What the judge said. Without an answer, `provider` is "rules" and the fixed rules decide.
struct Judgement {
  bool answered = false;
  bool yes = false;
  double confidence = 0;             // of the answer given, from 0.5 to 1
  std::string confidence_source;     // `logprobs` or `samples`; empty without an answer
  std::string provider;              // the provider that answered, as the user knows it
  std::string question;              // the question in short, with its subject
  long long ms = 0;                  // the whole judgement, providers that failed included
  std::vector<std::string> skipped;  // why each provider asked before gave no answer
};

// Below this a judgement that a command is harmless still leaves the question to the user.
inline constexpr double kApproveConfidence = 0.85;

// How much say the fixed rules leave: `allow` runs without asking (the judge is not asked), `ask` asks the
// user unless the judge approves, `user_only` asks the user whatever the judge says (high risk, or commands
// that cannot be kept inside the project).
enum class CommandRule { allow, ask, user_only };

// Whether `judgement` approves a command on the user's behalf: only in assist, only where the rules ask,
// only a yes at or above kApproveConfidence.
bool judge_approves(SystemOneMode mode, CommandRule rule, const Judgement& judgement);

// The base address where the service speaks to Vur. Vur's own protocol is not published; the service speaks
// an OpenAI-compatible API at this address, which is a setting of the service: the environment variable
// TESSARY_VUR_BASE_URL as the service started. Empty when it is not set, and Vur then does not answer.
std::string vur_base_url_setting();

// How long one call to a provider may take before it is skipped.
inline constexpr long kJudgeCallTimeoutMs = 5000;

class SystemOneJudge {
 public:
  // Each call to a provider gives up after `call_timeout_ms`.
  // Provider `tessary` is asked at Tessary's hosted service `hosted_url`, with the model its offer names.
  explicit SystemOneJudge(SystemOneChoice choice, std::string vur_base_url = vur_base_url_setting(),
                          long call_timeout_ms = kJudgeCallTimeoutMs,
                          std::string hosted_url = kDefaultHostedUrl);

  SystemOneMode mode() const { return mode_; }
  // Whether there is anybody to ask: a mode other than off and at least one provider.
  bool active() const { return mode_ != SystemOneMode::off && !choice_.providers.empty(); }

  // Asks the providers in order. `request` is the user's prompt, which the question is about. Never throws
  // for what a provider did; a cancel ends it at once without an answer. Asks nobody when not active.
  Judgement ask(SystemOneQuestion question, std::string_view subject, std::string_view request,
                llm::CancelToken* cancel = nullptr) const;

 private:
  ProviderAnswer ask_hosted(const std::string& who, const SystemOneProvider& provider,
                            const std::string& question, llm::CancelToken* cancel) const;
  std::optional<std::string> hosted_model(const std::string& who, const SystemOneProvider& provider,
                                          std::string& failure, llm::CancelToken* cancel) const;

  SystemOneChoice choice_;
  SystemOneMode mode_;
  std::string vur_base_url_;
  long call_timeout_ms_;
  std::string hosted_url_;
  mutable std::mutex hosted_mutex_;
  mutable std::string hosted_model_;  // read from the hosted agent's offer at the first question
};

// The run event of one judgement at `point` (`approval_risk`, `memory_relevance`, `loop_check`).
// `applied` tells whether it changed what happened; `summary` is what the transcript shows.
events::Decision decision_of(const Judgement& judgement, std::string_view point, std::string summary,
                             bool applied, std::optional<std::string> tool_call_id = std::nullopt);

// A judgement of a command in the transcript's words: "harmless (0.97)", with what came of it.
std::string command_summary(SystemOneMode mode, CommandRule rule, const Judgement& judgement);

}  // namespace tessary::agent::runs
