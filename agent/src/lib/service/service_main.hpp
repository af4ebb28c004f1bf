#pragma once

namespace tessary::agent {

// Exit codes of the service.
inline constexpr int kExitOk = 0;        // stopped by a signal or because its parent ended
inline constexpr int kExitFailure = 1;   // could not serve (port taken, state folder unwritable, ...)
inline constexpr int kExitBadStart = 2;  // wrong arguments or environment

// The whole service: reads its start options, listens, prints the ready line and serves until it is told
// to stop. Returns the process exit code.
int run(int argc, char** argv);

}  // namespace tessary::agent
