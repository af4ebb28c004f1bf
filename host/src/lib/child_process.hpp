// Starts a shipped executable with piped standard streams and delivers what it prints as a stream of
// events, one per line, plus its termination. Reading happens on worker threads; the consumer pulls events
// with next() until the stream ends.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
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

// The events of one child process, in the order they were read.
class ChildEvents {
 public:
  // Blocks until an event arrives; nothing once the stream has ended and every event was taken.
  std::optional<ChildEvent> next();
  void push(ChildEvent event);
  // Called by each producer when it is done; the stream ends when all producers are.
  void producer_done();
  bool wait_ended(std::chrono::milliseconds timeout);

  explicit ChildEvents(int producers) : producers_(producers) {}

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<ChildEvent> queue_;
  int producers_;
  bool drained_ = false;
};

// A running child process. Killing it is the owner's decision; the handle can be moved out of shared state.
class ChildProcess {
 public:
  struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment, in order
  };

  // Starts the command. On failure returns nothing and fills `error` with the system's message.
  static std::shared_ptr<ChildProcess> spawn(const Command& command, std::string& error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::shared_ptr<ChildEvents> events() const { return events_; }
  int pid() const { return pid_; }
  // A forced kill (SIGKILL). Returns false when the process was already gone.
  bool kill();

 private:
  ChildProcess() = default;

  GObjectPtr<GSubprocess> process_;
  std::shared_ptr<ChildEvents> events_;
  int pid_ = 0;
};

}  // namespace tessary
