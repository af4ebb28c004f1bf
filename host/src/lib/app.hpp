// The host's entry routine.
#pragma once

namespace tessary {

// Assembles the shell, builds the window, starts the agent and runs the event loop until the application
// exits. Returns the process exit status.
int run(int argc, char** argv);

}  // namespace tessary
