#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "process/guarded_process.hpp"
#include "process/sandbox.hpp"

namespace tessary::agent::runs {

struct CommandLimits {
  std::chrono::milliseconds time{std::chrono::minutes(10)};
  std::size_t output_bytes = 16 * 1024;  // the first quarter and the last three quarters are kept
};

struct CommandResult {
  std::string output;  // standard output and error together, bounded, colour codes and carriage returns gone
  ProcessEnding ending;
  bool timed_out = false;
  bool cancelled = false;
  bool truncated = false;

  bool succeeded() const {
    return !timed_out && !cancelled && ending.start_error == 0 && !ending.stopped && ending.signal == 0 &&
           ending.exit_code == 0;
  }
  // "exit code 2", "killed by signal 9", "stopped after 600 s", … for the model and the transcript.
  std::string ending_text(std::chrono::milliseconds limit) const;
};

// Runs `program` with `args` in `folder` in a guarded process group. The whole group is killed when the
// time limit passes or `cancel` fires, so that a cancel ends the call promptly. Not confined: only for the
// service's own look at a program it knows (a version), never for what a project holds.
CommandResult run_bounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, const CommandLimits& limits,
                          llm::CancelToken& cancel);

// Like run_bounded, for a program that works on the project in `folder`: it runs in the sandbox. Where the
// sandbox cannot start (sandbox_status), it runs as it is; callers ask the user first in that case.
CommandResult run_in_project(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, ProjectAccess access,
                             const CommandLimits& limits, llm::CancelToken& cancel);

// `bash -c command` in the project folder (run_in_project), with the service's environment minus its own
// secrets.
CommandResult run_shell(const std::string& command, const std::filesystem::path& folder, ProjectAccess access,
                        const CommandLimits& limits, llm::CancelToken& cancel);

// The environment of the programs above: the service's own, without its secrets.
std::vector<std::string> command_environment();

}  // namespace tessary::agent::runs
