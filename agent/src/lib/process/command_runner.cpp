/*
 * Runs a program with bounded time and output and reports how it ended. run_bounded,
 * run_in_project and run_shell build a ProcessSpec with the service's filtered environment, and
 * run_in_project confines it when the sandbox can start. run_spec then drives a GuardedProcess,
 * tying a timer thread and the cancel token's waker to the same stop() call. Meanwhile
 * BoundedOutput collects the merged output as the process writes it.
 */
#include "process/command_runner.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "process/installer.hpp"

extern char** environ;

namespace tessary::agent::runs {

namespace {

// Keeps the start and the end of a long output, with colour codes and carriage returns left out.
class BoundedOutput {
 public:
  // A 16384-byte limit keeps the first 4096 bytes and the last 12288.
  explicit BoundedOutput(std::size_t limit) : head_limit_(limit / 4), tail_limit_(limit - limit / 4) {}

  void add(std::string_view chunk) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      if (in_escape_) {
        // A colour code such as ESC [ 3 1 m ends at its first byte from '@' to '~'; '[' lies in
        // that range but only opens the sequence.
        if (c >= '@' && c <= '~' && c != '[') in_escape_ = false;
        continue;
      }
      if (c == '\x1b') {
        in_escape_ = true;
        continue;
      }
      if (c == '\r') continue;
      if (head_.size() < head_limit_) {
        head_.push_back(c);
        continue;
      }
      tail_.push_back(c);
      // The tail may grow to twice its limit before it is cut back, so the erase runs once per
      // tail_limit_ bytes rather than on every byte; text() trims what is left over.
      if (tail_.size() > 2 * tail_limit_) {
        tail_.erase(0, tail_.size() - tail_limit_);
        dropped_ = true;
      }
    }
  }

  std::string text(bool& truncated) const {
    std::string tail = tail_;
    bool dropped = dropped_;
    if (tail.size() > tail_limit_) {
      tail.erase(0, tail.size() - tail_limit_);
      dropped = true;
    }
    truncated = dropped;
    if (!dropped) return head_ + tail;
    return head_ + "\n… (output cut) …\n" + tail;
  }

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;
  bool dropped_ = false;
  bool in_escape_ = false;
};

}  // namespace

std::string CommandResult::ending_text(std::chrono::milliseconds limit) const {
  if (cancelled) return "cancelled";
  // Cancelled and timed out are checked before the ending, since both end through stop(); seconds
  // are truncated, so 1500 ms reads "1 s".
  if (timed_out) return "stopped after " + std::to_string(limit.count() / 1000) + " s (the time limit)";
  if (ending.start_error != 0) return "could not start";
  if (ending.signal != 0) return "killed by signal " + std::to_string(ending.signal);
  if (ending.stopped) return "stopped";
  return "exit code " + std::to_string(ending.exit_code);
}

namespace {

CommandResult run_spec(const ProcessSpec& spec, const CommandLimits& limits, llm::CancelToken& cancel) {
  CommandResult result;
  if (cancel.cancelled()) {
    result.cancelled = true;
    return result;
  }
  GuardedProcess process(spec);

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool timed_out = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    // wait_for gives false only when the time passed with finished still false; the process is
    // stopped after the lock is released.
    if (!changed.wait_for(lock, limits.time, [&] { return finished; })) {
      timed_out = true;
      lock.unlock();
      process.stop();
    }
  });
  cancel.set_waker([&process] { process.stop(); });
  // A cancel that came after the first check but before the waker was set would otherwise go
  // unnoticed.
  if (cancel.cancelled()) process.stop();

  BoundedOutput output(limits.output_bytes);
  result.ending = process.wait([&output](std::string_view chunk) { output.add(chunk); });

  // The waker refers to `process`, which ends with this function, so it is removed first.
  cancel.set_waker(nullptr);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  changed.notify_all();
  timer.join();

  result.output = output.text(result.truncated);
  result.timed_out = timed_out;
  result.cancelled = cancel.cancelled();
  return result;
}

}  // namespace

std::vector<std::string> command_environment() {
  return project_program_environment(environ);
}

CommandResult run_bounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, const CommandLimits& limits,
                          llm::CancelToken& cancel) {
  return run_spec(ProcessSpec{program, args, folder, command_environment()}, limits, cancel);
}

CommandResult run_in_project(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, ProjectAccess access,
                             const CommandLimits& limits, llm::CancelToken& cancel) {
  ProcessSpec spec{program, args, folder, command_environment()};
  const SandboxStatus sandbox = sandbox_status(spec.env);
  if (sandbox.available) spec = confined(spec, sandbox.bwrap, access);
  return run_spec(spec, limits, cancel);
}

CommandResult run_shell(const std::string& command, const std::filesystem::path& folder, ProjectAccess access,
                        const CommandLimits& limits, llm::CancelToken& cancel) {
  const char* path = std::getenv("PATH");
  std::filesystem::path bash = find_program("bash", path ? path : "/usr/bin:/bin");
  if (bash.empty()) bash = "/bin/sh";
  return run_in_project(bash, {"-c", command}, folder, access, limits, cancel);
}

}  // namespace tessary::agent::runs
