#pragma once

#include <optional>
#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "runs/engine.hpp"

namespace tessary::agent::runs {

// How a project can be checked after the agent changed it: its build script (`npm run build`) when it has
// one, else the TypeScript compiler (`npx tsc --noEmit`) when it has a tsconfig.json; both only once its
// packages are installed (node_modules). Nothing when it cannot be checked.
struct ProjectCheck {
  std::string label;  // "npm run build"
  std::string program;
  std::vector<std::string> args;
};
std::optional<ProjectCheck> project_check_for(const RunProject& project);

struct CheckResult {
  bool pass = false;
  bool cancelled = false;
  std::string summary;  // one line for the transcript
  std::string output;   // the end of the output, for the model to fix what failed
};

// Runs the check, at most five minutes; a cancel stops it at once.
CheckResult run_project_check(const ProjectCheck& check, const RunProject& project, llm::CancelToken& cancel);

}  // namespace tessary::agent::runs
