#pragma once

#include <sys/types.h>

#include <optional>

#include "util/unique_fd.hpp"

namespace tessary::agent {

// Tells when the process that started the service has ended. Uses a pidfd, which becomes readable at the
// moment the process ends; where the kernel offers none, the caller polls gone() now and then.
class ParentWatch {
 public:
  enum class Mode { PidfdIfPossible, PollingOnly };

  explicit ParentWatch(std::optional<pid_t> pid, Mode mode = Mode::PidfdIfPossible);

  // The pidfd to wait on, or -1 (no parent to watch, or polling).
  int fd() const { return pidfd_.get(); }
  // True when gone() must be asked on a timer because there is no pidfd.
  bool needs_polling() const { return pid_.has_value() && !pidfd_ && !gone_at_start_; }
  bool gone() const;

 private:
  std::optional<pid_t> pid_;
  UniqueFd pidfd_;
  bool gone_at_start_ = false;
};

}  // namespace tessary::agent
