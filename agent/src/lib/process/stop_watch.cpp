/*
 * Waits in one thread for the first of three stop causes by polling a signalfd for SIGTERM and
 * SIGINT, an eventfd that request_stop writes, and the parent's pidfd when ParentWatch has one.
 * The constructor blocks the signals so they queue on the signalfd instead of ending the process.
 * Without a pidfd, wait wakes every kParentPollMs to ask ParentWatch::gone.
 */
#include "process/stop_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace tessary::agent {
namespace {

// How often the parent is looked at when the kernel gives no pidfd.
constexpr int kParentPollMs = 250;

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

StopWatch::StopWatch(std::optional<pid_t> parent) : parent_(parent) {
  const sigset_t set = stop_signals();
  // Blocking only affects the calling thread and threads it starts later. Without it, the default
  // action would end the process before the signalfd could report the signal.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block the stop signals");
  }
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals_) throw std::system_error(errno, std::generic_category(), "cannot watch the stop signals");
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!wake_) throw std::system_error(errno, std::generic_category(), "cannot make the stop event");
}

StopReason StopWatch::wait() {
  for (;;) {
    if (parent_.gone()) return StopReason::ParentGone;
    std::vector<pollfd> fds{{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (parent_.fd() >= 0) fds.push_back({parent_.fd(), POLLIN, 0});
    // A timeout of -1 waits with no limit when no polling is needed.
    const int ready = ::poll(fds.data(), fds.size(), parent_.needs_polling() ? kParentPollMs : -1);
    if (ready < 0) {
      // An interrupted poll just retries; the loop asks about the parent again first.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot wait for the stop signals");
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      // A short read falls through to the other checks and another poll.
      if (::read(signals_.get(), &info, sizeof info) == sizeof info) return StopReason::Signal;
    }
    // The eventfd is never read, so once written it stays readable and every later wait() returns
    // Requested.
    if (fds[1].revents & POLLIN) return StopReason::Requested;
    // Any event on the pidfd, POLLHUP or an error included, counts as the parent ending.
    if (fds.size() > 2 && fds[2].revents != 0) return StopReason::ParentGone;
  }
}

void StopWatch::request_stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

const char* describe(StopReason reason) {
  switch (reason) {
    case StopReason::Signal:
      return "stopping on request (signal)";
    case StopReason::ParentGone:
      return "stopping: the application that started the service has ended";
    case StopReason::Requested:
      return "stopping";
  }
  return "stopping";
}

}  // namespace tessary::agent
