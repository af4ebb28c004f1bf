#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process/guarded_process.hpp"

namespace tessary::agent {

// Programs the service runs for a project (the agent's commands, the build check, package installs) run in
// a bubblewrap sandbox: the project folder (and npm's cache) writable, the rest of the file system
// read-only, a private /tmp, and the user's secrets out of sight — the service's own state folder
// (TESSARY_HOME or ~/.tessary), ~/.ssh, ~/.gnupg, the keyrings, the session bus and the other sockets of
// XDG_RUNTIME_DIR and /run/user. The network stays (npm needs it). The sandbox has its own process ids, and
// everything in it dies with bubblewrap, so that GuardedProcess::stop() still ends the whole tree.
//
// Which bubblewrap: TESSARY_BWRAP (a program path) when set in the environment the program is given, else
// `bwrap` on its PATH. Whether it can start a sandbox is tried once per bubblewrap program and remembered;
// where it cannot (not installed, no user namespaces), the callers ask the user before every command.

// What a confined program may change in its project.
enum class ProjectAccess {
  whole_project,    // a command the user approved
  all_but_history,  // .git stays read-only: what runs without the user's say cannot plant git hooks
};

struct SandboxStatus {
  bool available = false;
  std::filesystem::path bwrap;
  std::string problem;  // when not available: why, in the user's words
};

// Whether programs started with `env` ("NAME=value") can be confined. The first call for a bubblewrap
// program starts it once to find out.
SandboxStatus sandbox_status(const std::vector<std::string>& env);

// The same program, run inside the sandbox by `bwrap`, with `spec.folder` as the writable project. The
// environment loses what reaches the user's session (bus, agents) and gets a private TMPDIR.
ProcessSpec confined(const ProcessSpec& spec, const std::filesystem::path& bwrap, ProjectAccess access);

// The bubblewrap arguments for `spec` (without the program and what follows "--"); for tests and logs.
std::vector<std::string> sandbox_arguments(const ProcessSpec& spec, ProjectAccess access);

}  // namespace tessary::agent
