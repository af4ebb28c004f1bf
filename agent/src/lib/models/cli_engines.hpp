#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runs/engine.hpp"

namespace tessary::agent::runs {

// The agents that run as their own command-line tools on this computer: Claude Code and the Codex CLI.
// Tessary installs them with npm into a folder of its own state (`<state>/engines/<id>`), never globally,
// and finds an engine's command there first, then on PATH. Whether the user is signed in is the tool's own
// business: it is asked (`claude auth status`, `codex login status`), and its credentials stay in its own
// files.
struct CliEngine {
  std::string id;       // `claude-code`, `codex`
  std::string label;    // "Claude Code", "Codex CLI"
  std::string program;  // the command: `claude`, `codex`
  std::string prefix;   // of its check codes: `claude`, `codex`
  std::string package;  // on npm: `@anthropic-ai/claude-code`, `@openai/codex`
};
const std::vector<CliEngine>& cli_engines();
// The engine of that id; nullptr for another.
const CliEngine* find_cli_engine(std::string_view id);

// The npm prefix the engine is installed into.
std::filesystem::path engine_install_prefix(const std::filesystem::path& state_dir, const CliEngine& engine);

// The engine's command: in its install prefix, else on PATH; empty when it is not installed.
std::filesystem::path find_cli(const CliEngine& engine, const std::filesystem::path& state_dir);

// The environment the engine's commands run with: the service's own for programs (no token), with the
// install prefix's commands first on PATH.
std::vector<std::string> engine_environment(const std::filesystem::path& state_dir, const CliEngine& engine);

// What the engine's command says of itself.
struct CliStatus {
  std::string version;  // `--version`'s first line; empty when it would not say
  bool signed_in = false;
};
CliStatus cli_status(const CliEngine& engine, const std::filesystem::path& program,
                     const std::filesystem::path& state_dir);

// The engine's record as `GET /engines` lists it (without `flow`): status and checks
// `<prefix>_missing`, `<prefix>_auth_required`, `<prefix>_ready`, `<prefix>_version`.
Json cli_engine_record(const CliEngine& engine, const std::filesystem::path& state_dir);

// The arguments of a run of the engine's command for `prompt` (the model, when chosen, after `model`).
std::vector<std::string> cli_run_arguments(const CliEngine& engine, const std::string& prompt,
                                           const std::string& model,
                                           const std::optional<ProviderChoice>& provider);

// A run with `claude-code` or `codex`: their command in the project folder, its streamed JSON lines as the
// run's events; refused with an `error` when the tool is not installed. Cancel ends the command and all it
// started.
EngineOutcome run_cli_engine(const RunRequest& request, const RunProject& project, RunChannel& channel);

}  // namespace tessary::agent::runs
