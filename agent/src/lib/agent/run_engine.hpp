#pragma once

#include <string>

#include "models/chatgpt_signin.hpp"
#include "runs/engine.hpp"

namespace tessary::agent::runs {

// What the service tells the engines about where things are.
struct EngineSettings {
  std::string chatgpt_backend = ChatGptIssuer{}.backend;  // where a run on a ChatGPT plan calls the model
};

// The built-in agent (`pi`) and the command-line engines. A run of the built-in agent on provider
// `openai-codex` uses the ChatGPT session kept in the project's `state_dir`.
EngineOutcome run_engine(const RunRequest& request, const RunProject& project, RunChannel& channel,
                         const EngineSettings& settings = {});

}  // namespace tessary::agent::runs
