#pragma once

#include <string>

#include "models/chatgpt_signin.hpp"
#include "models/hosted_agent.hpp"
#include "preview/scene_check.hpp"
#include "runs/engine.hpp"

namespace tessary::agent::runs {

// What the service tells the engines about where things are.
struct EngineSettings {
  std::string chatgpt_backend = ChatGptIssuer{}.backend;  // where a run on a ChatGPT plan calls the model
  std::string hosted_url = kDefaultHostedUrl;  // Tessary's hosted service, whose agent provider `tessary` is
  // Where the scene check after the agent's changes finds the project's development server and a browser;
  // none: web projects get the build check only. Outlives every run.
  preview::PreviewSource* preview = nullptr;
  preview::SceneCheckLimits scene_limits{};
};

// The built-in agent (`pi`) and the command-line engines. A run of the built-in agent on provider
// `openai-codex` uses the ChatGPT session kept in the project's `state_dir`.
EngineOutcome run_engine(const RunRequest& request, const RunProject& project, RunChannel& channel,
                         const EngineSettings& settings = {});

}  // namespace tessary::agent::runs
