/*
 * Installs a default logger whose sink writes each message, with nothing added, to standard output
 * or standard error by level.
 */
#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace tessary::agent {
namespace {

class SplitSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Warnings, errors and critical messages go to standard error; info and below go to standard
    // output.
    std::FILE* out = msg.level >= spdlog::level::warn ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    // Flushing each line lets the host read it as soon as it is logged, not when a buffer fills.
    std::fflush(out);
  }
  void flush_() override {
    std::fflush(stdout);
    std::fflush(stderr);
  }
};

}  // namespace

void init_logging() {
  auto logger = std::make_shared<spdlog::logger>("tessary-agent", std::make_shared<SplitSink>());
  // The host stamps time and level itself; a line of ours is just the message.
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace tessary::agent
