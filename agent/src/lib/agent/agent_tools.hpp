#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/fast_mode.hpp"
#include "agent/hosted_worlds.hpp"
#include "agent/system_one.hpp"
#include "files/path_guard.hpp"
#include "llm/model_client.hpp"
#include "process/sandbox.hpp"
#include "runs/engine.hpp"

namespace tessary::agent::runs {

// What the built-in agent's tools share during one run.
class AgentTools {
 public:
  AgentTools(const RunProject& project, RunChannel& channel);

  // The tools as the model sees them, and their names in that order. Fast mode adds `search_code` and lets
  // write_file leave out unchanged parts of a large file; a signed-in user's run adds `generate_world`.
  static std::vector<llm::ToolDefinition> definitions(bool fast = false, bool worlds = false);
  static std::vector<std::string> names(bool fast = false, bool worlds = false);

  struct Outcome {
    bool is_error = false;
    std::string content;  // what goes back to the model
    std::string summary;  // one line for the transcript
  };

  // The call's arguments as the model sent them, read once for both the log and the tool; anything but an
  // object is refused by run().
  static Json arguments_of(const llm::ToolCall& call);

  // Runs one call with its `args` (from arguments_of), logging the approval it needs (and a denial) and
  // every file it writes. The call itself is logged by the caller. After a cancel the outcome says
  // "cancelled" and nothing more happens.
  Outcome run(const llm::ToolCall& call, const Json& args);

  // The project files this run wrote, relative to the project.
  const std::set<std::string>& written() const { return written_; }
  // How many writes the run made so far.
  std::size_t write_count() const { return write_count_; }

  // Asks `judge` (kept by the caller for the run's lifetime) about each command the rules would ask the user
  // about; `request` is the user's prompt. Without a judge, or an inactive one, the rules alone decide.
  void use_judge(const SystemOneJudge* judge, std::string request);

  // Turns Fast mode on for this run, with the hosted service at `hosted_url`.
  void use_fast(const FastChoice& fast, const std::string& hosted_url);
  bool fast() const { return fast_.has_value(); }

  // Lets the model make worlds with the hosted service at `hosted_url`.
  void use_worlds(const WorldsChoice& worlds, const std::string& hosted_url, WorldLimits limits = {});
  bool worlds() const { return worlds_.has_value(); }

  // Whether commands run in the sandbox. The first call finds out; when they cannot, it says so once in the
  // run, and from then on every command asks.
  bool commands_confined();

 private:
  Outcome read_file(const Json& args);
  Outcome write_file(const llm::ToolCall& call, const Json& args);
  Outcome edit_file(const llm::ToolCall& call, const Json& args);
  Outcome list_files(const Json& args);
  Outcome search_files(const Json& args);
  Outcome run_command(const llm::ToolCall& call, const Json& args);
  Outcome search_code(const Json& args);
  Outcome generate_world(const Json& args);
  // The whole new content of `path` from an elided write in Fast mode, or a failure that asks for the whole
  // file. Logs the `fast` event.
  std::optional<std::string> merge_elided(const std::string& path, const std::string& before,
                                          const std::string& content, std::string& why);
  // Long output in short form in Fast mode (logging the `fast` event); else, or when that fails, as it is.
  std::string shortened(std::string output);

  // Writes `content` after asking when the file is one whose change needs the user's say. Logs the
  // `fragment_update`.
  Outcome write_checked(const llm::ToolCall& call, const std::string& path, const std::string& content,
                        const std::string& verb);

  // Asks the user; logs `approval_required`, then the judge's `estimate` when there is one (so that it lands
  // on the approval it is about), `approval_resolved` and, when denied, the `guardrail`.
  bool approve(const llm::ToolCall& call, const std::string& risk, const std::string& preview,
               const std::string& what, const std::optional<Json>& estimate = std::nullopt);

  const RunProject& project_;
  RunChannel& channel_;
  PathGuard guard_;
  std::set<std::string> written_;
  std::size_t write_count_ = 0;
  std::optional<SandboxStatus> sandbox_;
  const SystemOneJudge* judge_ = nullptr;
  std::string request_;
  std::optional<FastMode> fast_;
  std::optional<HostedWorlds> worlds_;
};

}  // namespace tessary::agent::runs
