#pragma once

#include "runs/engine.hpp"

namespace tessary::agent::runs {

// The built-in agent (`pi`) and the command-line engines.
EngineOutcome run_engine(const RunRequest& request, const RunProject& project, RunChannel& channel);

}  // namespace tessary::agent::runs
