#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_guard.hpp"
#include "files/project_layout.hpp"

namespace tessary::agent {

// Pictures of a project, kept in the project's own folder: the kept captures (JPEG) under
// .tessary/captures/{name}.jpg and the project's picture (its cover, PNG) at .tessary/cover.png.
inline constexpr std::size_t kMaxPictureBytes = 25u * 1024 * 1024;

struct CaptureEntry {
  std::string name;  // "20250304-102030-123-9f3a": the moment it was kept, and a random tail
  std::string at;    // ISO-8601 UTC with milliseconds
  std::uintmax_t bytes = 0;
};

// The kept captures, newest first.
std::vector<CaptureEntry> list_captures(const PathGuard& project);

// Keeps a JPEG picture (its bytes) as a new capture. Throws Error invalid when the bytes are not a JPEG.
CaptureEntry save_capture(const PathGuard& project, std::string_view jpeg,
                          std::chrono::system_clock::time_point now);

// A kept capture by name; Error not_found when there is none of that name (400 for a name that cannot be
// one).
OpenedFile open_capture(const PathGuard& project, std::string_view name);
void remove_capture(const PathGuard& project, std::string_view name);

// The project's picture; Error not_found when it has none.
OpenedFile open_cover(const PathGuard& project);

// Lets a project's picture change at most once in ten seconds.
class CoverLimit {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{10};

  explicit CoverLimit(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // Writes the PNG `png` as the picture of `project`, or throws Error 429 when the last change was less
  // than ten seconds ago (and 400 when the bytes are not a PNG). A failed write does not count as a change.
  void set_cover(const PathGuard& project, std::string_view png);

 private:
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_change_;
};

}  // namespace tessary::agent
