// The host's log: level info and above, to standard output and an appended file in the application's log
// folder, one logger per category (`app_lib`, `sidecar`, `app_lib::vault`).
#pragma once

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tessary::log {

inline constexpr const char* kApp = "app_lib";
inline constexpr const char* kSidecar = "sidecar";
inline constexpr const char* kVault = "app_lib::vault";

// Installs the three category loggers. With an empty path only standard output is written (tests).
// Failing to open the file is not fatal: the log then goes to standard output alone.
void install(const std::filesystem::path& file);

// The log folder of the application: $XDG_DATA_HOME/<identifier>/logs.
std::filesystem::path default_folder();

std::shared_ptr<spdlog::logger> get(const char* category);

inline std::shared_ptr<spdlog::logger> app() {
  return get(kApp);
}
inline std::shared_ptr<spdlog::logger> sidecar() {
  return get(kSidecar);
}
inline std::shared_ptr<spdlog::logger> vault() {
  return get(kVault);
}

// The line layout: [date][time][category][LEVEL] message
std::unique_ptr<spdlog::formatter> formatter();

}  // namespace tessary::log
