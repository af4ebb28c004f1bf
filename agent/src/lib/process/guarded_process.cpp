#include "process/guarded_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include "util/fd_io.hpp"

namespace tessary::agent {
namespace {

// How long wait() reads on after the guard is done, for what the program started to die.
constexpr std::chrono::seconds kGracePeriod{5};

// What the guard tells the service through its status pipe: two ints, a kind and a value.
enum GuardReport : int { kExited = 1, kSignalled = 2, kStopped = 3, kNotStarted = 4 };

// From here to the end of the namespace, only what is safe between fork() and exec() in a process with
// threads: no allocation, no locks.

void close_from_to(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  const unsigned end = std::min(last, 65535u);
  for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from 3 up except those in `keep` (each at least 3); sorts `keep`.
void close_all_except(int* keep, std::size_t count) {
  std::sort(keep, keep + count);
  unsigned next = 3;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned fd = static_cast<unsigned>(keep[i]);
    if (fd > next) close_from_to(next, fd - 1);
    next = fd + 1;
  }
  close_from_to(next, UINT_MAX);
}

void report(int fd, int kind, int value) {
  const int message[2] = {kind, value};
  write_all_raw(fd, message, sizeof message);
}

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  int input;             // the read end of its standard input, or -1 for none
  const int* child_fds;  // become 3, 4, … in the program
  std::size_t child_fd_count;
};

// In the program's process: its own group, default signals, the pipes in place, then exec. When exec fails,
// its errno goes into `exec_error`, which exec would have closed.
[[noreturn]] void become_program(const ChildPlan& plan, int output, int exec_error) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    ::sigaction(sig, &default_action, nullptr);
  }
  if (plan.input >= 0) {
    ::dup2(plan.input, 0);
  } else {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > 0) {
      ::dup2(null_fd, 0);
      ::close(null_fd);
    }
  }
  ::dup2(output, 1);
  ::dup2(output, 2);
  // The descriptors handed over go to 3, 4, …: first everything involved moves above that range, so that no
  // dup2() lands on a descriptor still to be moved.
  const int first_free = 3 + static_cast<int>(plan.child_fd_count);
  int moved[kMaxChildFds] = {};
  for (std::size_t i = 0; i < plan.child_fd_count; ++i)
    moved[i] = ::fcntl(plan.child_fds[i], F_DUPFD, first_free);
  if (exec_error < first_free) exec_error = ::fcntl(exec_error, F_DUPFD_CLOEXEC, first_free);
  int keep[kMaxChildFds + 1] = {exec_error};
  for (std::size_t i = 0; i < plan.child_fd_count; ++i) {
    ::dup2(moved[i], 3 + static_cast<int>(i));
    keep[i + 1] = 3 + static_cast<int>(i);
  }
  close_all_except(keep, plan.child_fd_count + 1);
  int error = 0;
  if (::chdir(plan.folder) != 0) {
    error = errno;
  } else {
    ::execve(plan.program, plan.argv, plan.envp);
    error = errno;
  }
  write_all_raw(exec_error, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void guard(const ChildPlan& plan, int output, int control, int status) {
  int keep[4 + kMaxChildFds] = {output, control, status};
  std::size_t kept = 3;
  if (plan.input >= 0) keep[kept++] = plan.input;
  for (std::size_t i = 0; i < plan.child_fd_count; ++i) keep[kept++] = plan.child_fds[i];
  close_all_except(keep, kept);
  // Nor does the guard hold on to the service's own standard streams (the host reads them).
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      if (null_fd != fd) ::dup2(null_fd, fd);
    }
    if (null_fd > 2) ::close(null_fd);
  }

  int exec_pipe[2] = {-1, -1};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report(status, kNotStarted, errno);
    ::_exit(1);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    report(status, kNotStarted, errno);
    ::_exit(1);
  }
  if (child == 0) {
    ::close(control);
    ::close(status);
    ::close(exec_pipe[0]);
    become_program(plan, output, exec_pipe[1]);
  }
  ::setpgid(child, child);  // also here, so that the group exists whichever process runs first
  ::close(output);
  // Only the program reads its input: the service sees it closed once the program is gone.
  if (plan.input >= 0) ::close(plan.input);
  // Likewise the handed-over descriptors: the service sees their pipes end with the program.
  for (std::size_t i = 0; i < plan.child_fd_count; ++i) ::close(plan.child_fds[i]);
  ::close(exec_pipe[1]);

  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_pipe[0], &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    int ignored = 0;
    ::waitpid(child, &ignored, 0);
    report(status, kNotStarted, start_error);
    ::_exit(0);
  }

  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    pollfd fds[2] = {{control, POLLIN, 0}, {child_fd, POLLIN, 0}};
    // Without a pidfd (an old kernel) the guard looks at the program every 100 ms.
    const int ready = ::poll(fds, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    int wait_status = 0;
    bool child_done = false;
    if (child_fd >= 0) {
      child_done = ready > 0 && fds[1].revents != 0 && ::waitpid(child, &wait_status, 0) == child;
    } else {
      child_done = ::waitpid(child, &wait_status, WNOHANG) == child;
    }
    if (child_done) {
      // Whatever the program left running in its group goes with it.
      ::kill(-child, SIGKILL);
      if (WIFSIGNALED(wait_status)) {
        report(status, kSignalled, WTERMSIG(wait_status));
      } else {
        report(status, kExited, WEXITSTATUS(wait_status));
      }
      ::_exit(0);
    }
    if (ready > 0 && fds[0].revents != 0) break;  // the service closed its end, or ended
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  int ignored = 0;
  ::waitpid(child, &ignored, 0);
  report(status, kStopped, 0);
  ::_exit(0);
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

}  // namespace

GuardedProcess::GuardedProcess(const ProcessSpec& spec) {
  // Everything the two children use is made here, before fork().
  std::vector<std::string> argv_texts{spec.program.filename().string()};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = spec.env;
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);
  const std::string program = spec.program.string();
  const std::string folder = spec.folder.string();
  UniqueFd output_read, output_write, control_read, control_write, status_read, status_write, input_read,
      input_write;
  make_pipe(output_read, output_write);
  make_pipe(control_read, control_write);
  make_pipe(status_read, status_write);
  if (spec.with_input) make_pipe(input_read, input_write);
  if (spec.child_fds.size() > kMaxChildFds)
    throw std::system_error(EINVAL, std::generic_category(), "too many descriptors for a process");
  const ChildPlan plan{program.c_str(),
                       argv.data(),
                       envp.data(),
                       folder.c_str(),
                       spec.with_input ? input_read.get() : -1,
                       spec.child_fds.data(),
                       spec.child_fds.size()};

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start a process");
  if (pid == 0) guard(plan, output_write.get(), control_read.get(), status_write.get());

  guard_ = pid;
  guard_fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  output_ = std::move(output_read);
  status_ = std::move(status_read);
  control_ = std::move(control_write);
  input_ = std::move(input_write);
}

GuardedProcess::~GuardedProcess() {
  stop();
  // Nobody read the output: drain it so that nothing is stuck on a full pipe, then collect the guard.
  if (!waited_) wait([](std::string_view) {});
}

void GuardedProcess::stop() {
  std::lock_guard lock(control_mutex_);
  control_.reset();
  input_.reset();
}

bool GuardedProcess::write_input(std::string_view text) {
  std::lock_guard lock(control_mutex_);
  if (!input_) return false;
  // A program that is gone must not end the service with SIGPIPE: send() cannot be used on a pipe, so the
  // write is made with the signal blocked for this thread and any pending one taken back.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  bool ok = true;
  while (!text.empty()) {
    const ssize_t wrote = ::write(input_.get(), text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (!ok) {
    timespec none{};
    ::sigtimedwait(&pipe_only, nullptr, &none);
    input_.reset();
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

ProcessEnding GuardedProcess::wait(const std::function<void(std::string_view)>& on_output) {
  waited_ = true;
  char buffer[8192];
  while (output_) {
    std::array<pollfd, 2> fds{{{output_.get(), POLLIN, 0}, {guard_fd_.get(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), guard_fd_ ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
      if (got > 0) {
        on_output(std::string_view(buffer, static_cast<std::size_t>(got)));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;  // end of output: the program and all it started are gone
    }
    if (guard_fd_ && fds[1].revents != 0) {
      // The guard is done. What the program started is being killed with it (its group, its sandbox),
      // which can take the kernel a moment: read on until the pipe closes, so that wait() returns once
      // they are gone. Something that left the group may hold the pipe open for good: not for longer than
      // a grace period.
      const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd output_fd{output_.get(), POLLIN, 0};
        const int got_ready = ::poll(&output_fd, 1, static_cast<int>(left.count()));
        if (got_ready < 0 && errno == EINTR) continue;
        if (got_ready <= 0) break;
        const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        on_output(std::string_view(buffer, static_cast<std::size_t>(got)));
      }
      break;
    }
  }
  output_.reset();
  collect_guard();

  ProcessEnding ending;
  int message[2] = {0, 0};
  std::size_t have = 0;
  while (have < sizeof message) {
    const ssize_t got = ::read(status_.get(), reinterpret_cast<char*>(message) + have, sizeof message - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have < sizeof message) {
    ending.stopped = true;  // the guard itself was killed
    return ending;
  }
  switch (message[0]) {
    case kExited:
      ending.exit_code = message[1];
      break;
    case kSignalled:
      ending.signal = message[1];
      break;
    case kNotStarted:
      ending.start_error = message[1] != 0 ? message[1] : ENOEXEC;
      break;
    default:
      ending.stopped = true;
  }
  return ending;
}

void GuardedProcess::collect_guard() {
  if (collected_ || guard_ <= 0) return;
  int status = 0;
  while (::waitpid(guard_, &status, 0) < 0 && errno == EINTR) {
  }
  collected_ = true;
}

std::filesystem::path find_program(std::string_view name, std::string_view path) {
  for (;;) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
      std::error_code error;
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, error)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return {};
    path.remove_prefix(colon + 1);
  }
}

}  // namespace tessary::agent
