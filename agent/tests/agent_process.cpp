/*
 * Test helpers that start the agent executable as a child process with exactly the given
 * environment. They collect its standard output and error through pipes and watch for its end
 * through a process file descriptor. pump is the one place that reads the pipes; wait_ready and
 * wait_exit call it until their condition holds or kPatience runs out. wait_exit reaps the child
 * and records how it ended, and an AgentProcess that was never waited for is killed and reaped
 * when destroyed. The remaining functions inspect /proc or poll a condition every 20 milliseconds.
 */
#include "agent_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tessary::agent::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers refer into `texts`, which must outlive the returned vector and stay unchanged; the
// trailing null ends the list as exec-style calls require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A deadline 250 ms away gives 250; one already passed gives 0, which makes poll return at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The child's environment is only `env`, and argv[0] is taken as a path, with no PATH search.
pid_t spawn(const std::vector<std::string>& argv_texts, const Env& env, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> argv = argv_texts;
  std::vector<std::string> envp;
  for (const auto& [name, value] : env) envp.push_back(name + "=" + value);
  pid_t pid = -1;
  auto argv_c = c_strings(argv);
  auto envp_c = c_strings(envp);
  const int error = ::posix_spawn(&pid, argv[0].c_str(), actions, nullptr, argv_c.data(), envp_c.data());
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
  return pid;
}

}  // namespace

// Points HOME, the XDG folders and the runtime folder inside `root` and creates them, so the
// service finds nothing of the real user.
Env isolated_env(const std::filesystem::path& root) {
  const auto home = root / "home";
  for (const char* sub :
       {"home", "home/.config", "home/.local/share", "home/.cache", "home/.local/state", "runtime"}) {
    std::filesystem::create_directories(root / sub);
  }
  return {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"TESSARY_SIDECAR_TOKEN", kToken},
      // Nothing listens there: a test reaches Tessary's hosted service only where it plays one itself.
      {"TESSARY_HOSTED_URL", "http://127.0.0.1:9"},
  };
}

AgentProcess::AgentProcess(const std::vector<std::string>& args, const Env& env) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  // Both pipes are close-on-exec; the child gets only the copies that the dup2 actions place on
  // descriptors 1 and 2.
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make pipes");
  }
  out_fd_.reset(out[0]);
  err_fd_.reset(err[0]);
  // The parent's write ends close when the constructor returns, so reads see end-of-file once the
  // child has closed its own.
  UniqueFd out_write(out[1]);
  UniqueFd err_write(err[1]);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv{TESSARY_AGENT_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    pid_ = spawn(argv, env, &actions);
  } catch (...) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  // A pidfd turns readable when the process ends, which lets poll wait on output and on the exit
  // together.
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) throw std::system_error(errno, std::generic_category(), "cannot watch the service process");
}

AgentProcess::~AgentProcess() {
  // A process already seen to end was reaped by wait_exit; any other is killed and reaped here so
  // that none outlives the test.
  if (!ending_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void AgentProcess::send_signal(int signal) const {
  ::kill(pid_, signal);
}

bool AgentProcess::pump(int wait_ms) {
  // The process's own end wakes the wait too, in case something else still holds the pipes open.
  std::array<pollfd, 3> fds{
      {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}}};
  // An interrupted poll returns true so that callers try again.
  if (::poll(fds.data(), fds.size(), wait_ms) < 0) return errno == EINTR;
  bool read_any = false;
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    // End-of-file or a read error closes that pipe, and later polls skip it.
    if (got <= 0) {
      (i == 0 ? out_fd_ : err_fd_).reset();
    } else {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
      read_any = true;
    }
  }
  return read_any;
}

std::optional<std::uint16_t> AgentProcess::wait_ready() {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    const auto start = out_.find("PORT=");
    if (start != std::string::npos) {
      const auto end = out_.find('\n', start);
      if (end != std::string::npos) {
        // For PORT=41234 followed by a newline at index 10, the digits are the 5 characters after
        // PORT=; a line counts only once its newline has arrived.
        const std::string digits = out_.substr(start + 5, end - start - 5);
        return static_cast<std::uint16_t>(std::stoul(digits));
      }
    }
    // Once standard output has ended, no ready line can still come.
    if (!out_fd_ || remaining_ms(deadline) == 0) return std::nullopt;
    pollfd done{pidfd_.get(), POLLIN, 0};
    // The process has ended and its pipes hold nothing more, so no ready line will come.
    if (::poll(&done, 1, 0) > 0 && !pump(0)) return std::nullopt;  // ended without a ready line
    pump(remaining_ms(deadline));
  }
}

std::optional<Ending> AgentProcess::wait_exit() {
  if (ending_) return ending_;
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    pollfd done{pidfd_.get(), POLLIN, 0};
    // Polling the pidfd without waiting tells whether the process has ended; output is pumped
    // meanwhile so that a full pipe cannot block the child.
    if (::poll(&done, 1, 0) > 0) break;
    if (remaining_ms(deadline) == 0) return std::nullopt;
    pump(remaining_ms(deadline));
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // What the process wrote before it ended is still in the pipes.
  while ((out_fd_ || err_fd_) && pump(0)) {
  }
  Ending ending;
  // Exactly one of code and signal is set for an ended child; the result is cached for later calls
  // and for the destructor.
  if (WIFEXITED(status)) ending.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  ending_ = ending;
  return ending_;
}

StandInParent::StandInParent() {
  // Starts a sleep that lasts 600 seconds unless end() kills it first.
  pid_ = spawn({"/bin/sleep", "600"}, {{"PATH", "/usr/bin:/bin"}}, nullptr);
}

StandInParent::~StandInParent() {
  end();
}

void StandInParent::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Clearing the pid makes a second end(), including the destructor's, do nothing.
  pid_ = -1;
}

std::vector<pid_t> processes_working_in(const std::filesystem::path& folder) {
  std::error_code error;
  // The cwd links in /proc hold resolved paths, so the folder is resolved too before comparing; a
  // folder that cannot be resolved matches nothing.
  const std::filesystem::path wanted = std::filesystem::canonical(folder, error);
  std::vector<pid_t> found;
  if (error) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    // A process that ended during the scan makes this fail and is skipped.
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", gone);
    if (!gone && cwd == wanted) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

bool wait_none_working_in(const std::filesystem::path& folder) {
  const auto deadline = Clock::now() + kPatience;
  while (!processes_working_in(folder).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kilobytes: VmRSS:   10240 kB gives 10485760 bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmRSS for " + std::to_string(pid));
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

}  // namespace tessary::agent::testing
