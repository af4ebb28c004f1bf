#include "models/cli_engines.hpp"

#include <cstdlib>

#include "process/guarded_process.hpp"
#include "runs/run_events.hpp"

namespace tessary::agent::runs {

const std::vector<CliEngine>& cli_engines() {
  static const std::vector<CliEngine> engines = {
      {"claude-code", "Claude Code", "claude", "claude"},
      {"codex", "Codex CLI", "codex", "codex"},
  };
  return engines;
}

std::filesystem::path find_cli(const CliEngine& engine) {
  const char* path = std::getenv("PATH");
  return find_program(engine.program, path ? path : "");
}

EngineOutcome run_cli_engine(const RunRequest& request, const RunProject&, RunChannel& channel) {
  const CliEngine* engine = nullptr;
  for (const auto& candidate : cli_engines()) {
    if (candidate.id == request.engine) engine = &candidate;
  }
  if (engine == nullptr) {
    channel.emit(events::error("Unknown engine \"" + request.engine + "\"."));
    return EngineOutcome::failed;
  }
  const std::string article = engine->id == "codex" ? "The " : "";
  if (find_cli(*engine).empty()) {
    channel.emit(events::error(article + engine->label + " is not installed on this computer (the " +
                               engine->program +
                               " command was not found). Install it, or choose the Tessary agent for this "
                               "project in Settings → AI for the agent."));
    return EngineOutcome::failed;
  }
  channel.emit(
      events::error(article + engine->label +
                    " is installed, but this version of Tessary cannot run it yet. Choose the Tessary "
                    "agent for this project."));
  return EngineOutcome::failed;
}

}  // namespace tessary::agent::runs
