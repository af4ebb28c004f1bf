#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs/engine.hpp"

namespace tessary::agent::runs {

// Turns the JSON lines a command-line engine streams (`claude -p --output-format stream-json --verbose`,
// `codex exec --json`) into the run's events: its session, texts, thinking, tool calls and their results,
// the project files a tool wrote (before and after, read from disk around the call), usage, errors and how
// it ended. One mapper per run; lines are fed in the order they came. A line that is not a JSON object, or
// of a kind the mapper does not know, makes no event: the tools add kinds between versions.
class CliStreamMapper {
 public:
  virtual ~CliStreamMapper() = default;

  // The events of one line (without its line break).
  virtual std::vector<Json> line(std::string_view text) = 0;

  // Whether the engine said how it ended (its closing `result` / `turn.completed` or failure).
  bool finished() const { return finished_; }
  // Whether it ended in failure; the `error` event is already among the events.
  bool failed() const { return failed_; }

  // nullptr for an engine that is not a command-line one. `model` is the one the run asked for, if any
  // (Codex does not name it in its lines).
  static std::unique_ptr<CliStreamMapper> for_engine(std::string_view engine_id,
                                                     const std::filesystem::path& project_folder,
                                                     const std::string& model = "");

 protected:
  explicit CliStreamMapper(std::filesystem::path project_folder) : folder_(std::move(project_folder)) {}

  // A tool is about to write `path` (as the tool named it): remembers what the file holds now.
  void before_write(const std::string& call_id, const std::string& path);
  // The tool is done: a `fragment_update` when the file changed; `known_before` is what the tool itself
  // reported the file held (it wins over what was read, which may have been late).
  void after_write(const std::string& call_id, std::vector<Json>& events,
                   const std::optional<std::optional<std::string>>& known_before = std::nullopt);

  bool finished_ = false;
  bool failed_ = false;

 private:
  struct PendingWrite {
    std::string relative;                // project-relative, `/`-separated
    std::optional<std::string> content;  // nothing: the file did not exist
  };
  std::filesystem::path folder_;
  std::map<std::string, PendingWrite> writes_;  // by tool call id
};

}  // namespace tessary::agent::runs
