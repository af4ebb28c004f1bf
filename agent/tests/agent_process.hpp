#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace tessary::agent::testing {

using Env = std::map<std::string, std::string>;

// A token of the form the host makes.
inline const std::string kToken = "3f9a0c1b7e6d5a4f8b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f00";

// The limit on waiting for the service to answer; only reached when something is broken.
inline constexpr std::chrono::seconds kPatience{15};

// Polls `condition` until it holds; false once `patience` has passed (only when something is broken).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience);

// What a process holds now: its resident memory in bytes and its open file descriptors.
std::size_t resident_bytes(pid_t pid);
std::size_t open_descriptors(pid_t pid);

// The environment a test gives the service: a private home and XDG folders under `root`, a PATH, and the
// token. Nothing of the test runner's own environment leaks in.
Env isolated_env(const std::filesystem::path& root);

// How a process ended: its exit code, or the signal that ended it.
struct Ending {
  int code = -1;
  int signal = 0;
};

// The real `tessary-agent` executable, started with pipes on its standard output and error.
class AgentProcess {
 public:
  AgentProcess(const std::vector<std::string>& args, const Env& env);
  ~AgentProcess();  // kills the process if it still runs
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output until the ready line and returns its port; nothing if the process ended (or
  // kPatience passed) first.
  std::optional<std::uint16_t> wait_ready();

  // Waits for the process to end and reads the rest of its output; nothing if kPatience passed first.
  std::optional<Ending> wait_exit();

  void send_signal(int signal) const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads whatever the pipes hold, waiting at most `wait_ms`; false when there is nothing more to wait on.
  bool pump(int wait_ms);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd out_fd_;
  UniqueFd err_fd_;
  std::string out_;
  std::string err_;
  std::optional<Ending> ending_;
};

// A plain child process (for example `sleep`) to stand in for the application that starts the service.
class StandInParent {
 public:
  StandInParent();
  ~StandInParent();
  pid_t pid() const { return pid_; }
  // Kills it and collects its exit, so that its id really is gone.
  void end();

 private:
  pid_t pid_ = -1;
};

// The processes whose working folder is `folder` (as seen from here, also inside a sandbox with its own
// process ids): a way to find what a command started without asking it for its ids.
std::vector<pid_t> processes_working_in(const std::filesystem::path& folder);

// Waits until no process works in `folder`; false when kPatience passes first.
bool wait_none_working_in(const std::filesystem::path& folder);

}  // namespace tessary::agent::testing
