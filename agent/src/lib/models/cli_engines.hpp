#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runs/engine.hpp"

namespace tessary::agent::runs {

// The agents that run as their own command-line tools on this computer.
struct CliEngine {
  std::string id;       // `claude-code`, `codex`
  std::string label;    // "Claude Code", "Codex CLI"
  std::string program;  // the command: `claude`, `codex`
  std::string prefix;   // of its check codes: `claude`, `codex`
};
const std::vector<CliEngine>& cli_engines();

// Where the engine's command is on PATH; empty when it is not installed.
std::filesystem::path find_cli(const CliEngine& engine);

// A run with `claude-code` or `codex`: refused with an `error` when the tool is not installed.
EngineOutcome run_cli_engine(const RunRequest& request, const RunProject& project, RunChannel& channel);

}  // namespace tessary::agent::runs
