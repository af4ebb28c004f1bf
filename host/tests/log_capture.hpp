// Collects the lines a log category writes while a test runs.
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log.hpp"

namespace tessary::testing {

// Adds an extra in-memory sink to a named logger for as long as this object lives, so only lines
// written during that time are captured.
class LogCapture {
 public:
  explicit LogCapture(const char* category) : logger_(log::get(category)) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // Uses the same formatter as the app's own logging, so captured lines look like real output.
    sink_->set_formatter(log::formatter());
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes only its own sink; other sinks on the logger stay in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  // Splits the captured text at newlines; a last line without a newline is still included, and an
  // empty capture gives an empty vector.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string text() const { return stream_.str(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  // The sink writes into this stream, and the destructor detaches the sink from the logger before
  // the stream is destroyed.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tessary::testing
