#include "child_process.hpp"

#include <gio/gunixinputstream.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace tessary {

std::optional<ChildEvent> ChildEvents::next() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return !queue_.empty() || producers_ == 0; });
  if (queue_.empty()) {
    drained_ = true;
    changed_.notify_all();
    return std::nullopt;
  }
  ChildEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

void ChildEvents::push(ChildEvent event) {
  std::lock_guard lock(lock_);
  queue_.push_back(std::move(event));
  changed_.notify_all();
}

void ChildEvents::producer_done() {
  std::lock_guard lock(lock_);
  --producers_;
  changed_.notify_all();
}

bool ChildEvents::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, [&] { return drained_; });
}

namespace {

void die_with_parent(gpointer) {
  // The agent also watches its parent itself; this covers a host that is killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

int stream_fd(GInputStream* stream) { return g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream)); }

// Reads both pipes until each reaches its end, cutting the bytes into lines (the line end is dropped).
void read_pipes(int out_fd, int err_fd, std::shared_ptr<ChildEvents> events, GObjectPtr<GSubprocess> keep) {
  struct Pipe {
    int fd;
    bool is_stdout;
    std::string pending;
    bool open = true;
  };
  Pipe pipes[2] = {{out_fd, true, {}}, {err_fd, false, {}}};
  auto emit = [&](Pipe& p, std::string line) {
    if (p.is_stdout) {
      events->push(StdoutLine{std::move(line)});
    } else {
      events->push(StderrLine{std::move(line)});
    }
  };
  char buffer[8192];
  while (pipes[0].open || pipes[1].open) {
    pollfd fds[2];
    int count = 0;
    Pipe* which[2];
    for (Pipe& p : pipes) {
      if (!p.open) continue;
      fds[count] = {p.fd, POLLIN, 0};
      which[count++] = &p;
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      events->push(ReadError{std::strerror(errno)});
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pipe& p = *which[i];
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (n < 0) events->push(ReadError{std::strerror(errno)});
        if (!p.pending.empty()) emit(p, std::move(p.pending));
        p.pending.clear();
        p.open = false;
        continue;
      }
      p.pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = p.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        emit(p, p.pending.substr(start, nl - start));
      }
      p.pending.erase(0, start);
    }
  }
  keep.reset();
  events->producer_done();
}

void wait_for_exit(GObjectPtr<GSubprocess> process, std::shared_ptr<ChildEvents> events) {
  ErrorSlot error;
  Terminated terminated;
  if (g_subprocess_wait(process.get(), nullptr, error.out())) {
    if (g_subprocess_get_if_exited(process.get())) terminated.code = g_subprocess_get_exit_status(process.get());
    if (g_subprocess_get_if_signaled(process.get())) terminated.signal = g_subprocess_get_term_sig(process.get());
    events->push(terminated);
  } else {
    events->push(ReadError{error.message()});
  }
  process.reset();
  events->producer_done();
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const Command& command, std::string& error) {
  auto launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  for (const auto& [name, value] : command.env) {
    g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
  }
  g_subprocess_launcher_set_child_setup(launcher.get(), die_with_parent, nullptr, nullptr);

  std::vector<const gchar*> argv;
  std::string program = command.program.string();
  argv.push_back(program.c_str());
  for (const auto& arg : command.args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  ErrorSlot failure;
  GSubprocess* raw = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), failure.out());
  if (!raw) {
    error = failure.message();
    return nullptr;
  }

  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->process_ = adopt(raw);
  child->events_ = std::make_shared<ChildEvents>(2);
  const gchar* id = g_subprocess_get_identifier(raw);
  child->pid_ = id ? std::atoi(id) : 0;

  int out_fd = stream_fd(g_subprocess_get_stdout_pipe(raw));
  int err_fd = stream_fd(g_subprocess_get_stderr_pipe(raw));
  std::thread(read_pipes, out_fd, err_fd, child->events_, retain(raw)).detach();
  std::thread(wait_for_exit, retain(raw), child->events_).detach();
  return child;
}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::kill() {
  if (!process_ || g_subprocess_get_identifier(process_.get()) == nullptr) return false;
  g_subprocess_force_exit(process_.get());
  return true;
}

}  // namespace tessary
