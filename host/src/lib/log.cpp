/*
 * Sets up spdlog loggers for the host's three categories, all sharing one sink list: standard
 * output plus, when a file is given, a rotating file. install replaces any loggers already
 * registered under those names, so a later call with another file takes over. get falls back to a
 * standard-output-only install when a category is looked up before any install.
 */
#include "log.hpp"

#include <glib.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <vector>

#include "config.hpp"

namespace tessary::log {
namespace {

// Upper-case level names: INFO, WARN, ERROR (spdlog's own short names are single letters).
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // Maps each spdlog level to the upper-case name printed by the '*' flag; critical and any other
  // level fall to CRITICAL.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      default:
        name = "CRITICAL";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Passed to spdlog's rotating file sink as its size limit per file and its file count.
constexpr std::size_t kFileSize = 8 * 1024 * 1024;
constexpr std::size_t kFileCount = 3;

// Serialises install so two callers cannot interleave dropping and registering the same names.
std::mutex g_install_lock;

}  // namespace

std::unique_ptr<spdlog::formatter> formatter() {
  auto out = std::make_unique<spdlog::pattern_formatter>();
  out->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return out;
}

std::filesystem::path default_folder() {
  return std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier / "logs";
}

void install(const std::filesystem::path& file) {
  std::lock_guard lock(g_install_lock);
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  if (!file.empty()) {
    try {
      // Both create_directories and the sink's constructor throw on failure; either is reported on
      // stderr and the loggers carry on with standard output alone.
      std::filesystem::create_directories(file.parent_path());
      sinks.push_back(
          std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kFileSize, kFileCount));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the log file %s cannot be opened: %s\n", file.c_str(), e.what());
    }
  }
  for (const char* category : {kApp, kSidecar, kVault}) {
    // Dropping first lets register_logger succeed on a repeated install; it throws for a name that
    // is already registered.
    spdlog::drop(category);
    auto logger = std::make_shared<spdlog::logger>(category, sinks.begin(), sinks.end());
    logger->set_formatter(formatter());
    logger->set_level(spdlog::level::info);
    // Info is the lowest level written, so every line is flushed as it is logged.
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
  }
}

std::shared_ptr<spdlog::logger> get(const char* category) {
  auto logger = spdlog::get(category);
  if (!logger) {
    // install({}) replaces all three category loggers, not only the one asked for.
    install({});
    logger = spdlog::get(category);
  }
  return logger;
}

}  // namespace tessary::log
