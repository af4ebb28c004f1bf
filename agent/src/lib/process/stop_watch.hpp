#pragma once

#include <sys/types.h>

#include <optional>

#include "process/parent_watch.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent {

enum class StopReason { Signal, ParentGone, Requested };

// Waits for the moment the service should end: SIGTERM or SIGINT, the end of the parent process, or a
// request from inside the service.
class StopWatch {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread. Make it before any other thread starts, so that every
  // thread inherits the mask and the signals reach only wait().
  explicit StopWatch(std::optional<pid_t> parent);
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

  // Blocks until one of the reasons arrives.
  StopReason wait();

  // Wakes wait() from any thread.
  void request_stop();

 private:
  UniqueFd signals_;
  UniqueFd wake_;
  ParentWatch parent_;
};

const char* describe(StopReason reason);

}  // namespace tessary::agent
