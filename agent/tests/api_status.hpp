#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "http/api.hpp"

namespace tessary::agent::testing {

// The status the HTTP layer answers the Error an action throws with (its message into `message` when asked),
// or 0 when it succeeds.
inline int status_of(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const Error& error) {
    if (message != nullptr) *message = error.what();
    return http_status(error.kind());
  }
  return 0;
}

// Writes a file, making its folders.
inline void put(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace tessary::agent::testing
