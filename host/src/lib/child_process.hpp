// Starts a shipped executable with piped standard streams and reports what it prints, one event per line,
// plus its termination. Everything runs on the main loop of the thread that started the process (GIO's
// asynchronous subprocess wait and line reads): the events arrive there, in the order they were read, and no
// thread of ours is involved.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gobject.hpp"

namespace tessary {

struct StdoutLine {
  std::string bytes;
};
struct StderrLine {
  std::string bytes;
};
struct ReadError {
  std::string message;
};
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using ChildEvent = std::variant<StdoutLine, StderrLine, ReadError, Terminated>;

// A running child process. Killing it is the owner's decision; the handle can be moved out of shared state.
// Dropping the handle neither kills the process nor stops the watching: the events keep coming until the
// process has ended and both pipes are closed.
class ChildProcess {
 public:
  struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment, in order
  };

  // Who hears about the process: `event` for each line (the line end dropped), read failure and the
  // termination; `ended` once, after the last event. Either may be empty.
  struct Watch {
    std::function<void(const ChildEvent&)> event;
    std::function<void()> ended;
  };

  // Starts the command. On failure returns nothing and fills `error` with the system's message.
  static std::shared_ptr<ChildProcess> spawn(const Command& command, Watch watch, std::string& error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // A forced kill (SIGKILL). Returns false when the process was already gone.
  bool kill();

 private:
  ChildProcess() = default;

  GObjectPtr<GSubprocess> process_;
  int pid_ = 0;
};

}  // namespace tessary
