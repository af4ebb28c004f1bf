#include "process/parent_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>

namespace tessary::agent {

ParentWatch::ParentWatch(std::optional<pid_t> pid, Mode mode) : pid_(pid) {
  if (!pid_) return;
  if (mode == Mode::PollingOnly) {
    gone_at_start_ = gone();
    return;
  }
  const long fd = ::syscall(SYS_pidfd_open, *pid_, 0);
  if (fd >= 0) {
    pidfd_.reset(static_cast<int>(fd));
  } else if (errno == ESRCH) {
    gone_at_start_ = true;
  }
  // Any other error (an old kernel, a sandbox): fall back to polling.
}

bool ParentWatch::gone() const {
  if (!pid_) return false;
  if (gone_at_start_) return true;
  if (pidfd_) {
    pollfd entry{pidfd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }
  // A process that belongs to someone else answers EPERM: it is still there.
  return ::kill(*pid_, 0) != 0 && errno == ESRCH;
}

}  // namespace tessary::agent
