#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.hpp"

namespace tessary::agent {

// What to run: an absolute program path, its arguments (without the program), the folder to run it in and
// its whole environment ("NAME=value").
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path folder;
  std::vector<std::string> env;
  // Gives the program a pipe for its standard input, written with write_input(); else it reads nothing.
  bool with_input = false;
  // Descriptors the program gets as 3, 4, … in this order (a browser's DevTools pipe); the caller keeps and
  // closes its own copies. At most kMaxChildFds.
  std::vector<int> child_fds{};
};
inline constexpr std::size_t kMaxChildFds = 4;

struct ProcessEnding {
  int exit_code = -1;    // when it exited on its own
  int signal = 0;        // when a signal ended it
  bool stopped = false;  // when stop() ended it (or the guard itself was killed)
  int start_error = 0;   // the errno of a program that could not be started at all
};

// A program the service runs for a project (a package installer, a build): its standard input is empty (or a
// pipe the service writes, when asked for), its
// standard output and error go into one pipe, it gets nothing else of the service's open files (no listening
// socket, no connection), default signal handling, and its own process group.
//
// A small guard process stands between the service and the program. It ends the program and everything the
// program started when the service calls stop(), and also when the service itself ends, however it ends:
// the guard watches a pipe that only the service holds open.
class GuardedProcess {
 public:
  // Starts the program. Throws std::system_error when even the guard cannot be started.
  explicit GuardedProcess(const ProcessSpec& spec);
  ~GuardedProcess();  // stops the program and collects the guard
  GuardedProcess(const GuardedProcess&) = delete;
  GuardedProcess& operator=(const GuardedProcess&) = delete;

  // Hands the output to `on_output` as it comes, until the program and what it started are gone, and tells
  // how it ended. Call it once.
  ProcessEnding wait(const std::function<void(std::string_view)>& on_output);

  // Ends the program and everything it started; wait() then returns. Callable from any thread, any number of
  // times.
  void stop();

  // The guard's process id; the program is its only child, in a group of its own.
  pid_t guard_pid() const { return guard_; }

  // Writes to the program's standard input (with_input only); false when it is closed or the program gone.
  // Callable from any thread.
  bool write_input(std::string_view text);

 private:
  void collect_guard();

  pid_t guard_ = -1;
  UniqueFd guard_fd_;  // pidfd of the guard
  UniqueFd output_;
  UniqueFd status_;
  std::mutex control_mutex_;
  UniqueFd control_;  // closing it tells the guard to end the program
  UniqueFd input_;    // the write end of the program's standard input, with_input only
  bool waited_ = false;
  bool collected_ = false;
};

// The first `name` found in the folders of `path` (a PATH value) that is an executable file; empty when
// there is none.
std::filesystem::path find_program(std::string_view name, std::string_view path);

}  // namespace tessary::agent
