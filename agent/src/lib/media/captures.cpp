/*
 * Stores, lists, serves and removes a project's JPEG captures and PNG cover, through the project's
 * PathGuard. A capture's name encodes the UTC moment it was saved plus a random hex tail.
 * is_capture_name is the one format check: list_captures uses it to skip foreign files, and
 * open_capture and remove_capture use it to refuse names that cannot be captures. at_of turns a
 * valid name into an ISO-8601 timestamp. CoverLimit keeps per-project timestamps under a mutex so
 * that cover changes are spaced at least ten seconds apart.
 */
#include "media/captures.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "http/api.hpp"
#include "util/secure.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJpegStart = "\xff\xd8\xff";
constexpr std::string_view kPngStart = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kCaptureExtension = ".jpg";

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The accepted shape is eight digits, dash, six digits, dash, three digits, dash, then four
// lowercase hex characters, 24 characters in all; upper-case hex is refused.
bool is_capture_name(std::string_view name) {
  // 20250304-102030-123-9f3a
  if (name.size() != 24 || name[8] != '-' || name[15] != '-' || name[19] != '-') return false;
  if (!digits(name.substr(0, 8)) || !digits(name.substr(9, 6)) || !digits(name.substr(16, 3))) return false;
  return std::all_of(name.begin() + 20, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only meaningful for names that passed is_capture_name. Characters 0–3, 4–5 and 6–7 become year,
// month and day; 9–14 become hours, minutes and seconds; 16–18 become milliseconds. The random
// tail is dropped.
std::string at_of(std::string_view name) {
  // 20250304-102030-123 → 2025-03-04T10:20:30.123Z
  std::string at;
  at.append(name.substr(0, 4)).append("-").append(name.substr(4, 2)).append("-").append(name.substr(6, 2));
  at.append("T").append(name.substr(9, 2)).append(":").append(name.substr(11, 2)).append(":");
  at.append(name.substr(13, 2)).append(".").append(name.substr(16, 3)).append("Z");
  return at;
}

std::string capture_path(std::string_view name) {
  return std::string(kCapturesFolder) + "/" + std::string(name) + std::string(kCaptureExtension);
}

// A name that passes check_name but not the capture format is reported as not_found, as if no such
// capture existed.
void check_capture_name(std::string_view name) {
  check_name(name, "capture name");
  if (!is_capture_name(name))
    throw Error(ErrorKind::not_found, "There is no capture \"" + std::string(name) + "\" in this project.");
}

}  // namespace

// A missing captures folder means no captures, not an error. Entries are kept only if they end in
// .jpg, have a capture-shaped stem, are regular files and are not symbolic links.
std::vector<CaptureEntry> list_captures(const PathGuard& project) {
  std::vector<CaptureEntry> captures;
  if (!project.exists(kCapturesFolder)) return captures;
  const fs::path folder = project.existing(kCapturesFolder);
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(kCaptureExtension)) continue;
    const std::string name = file.substr(0, file.size() - kCaptureExtension.size());
    if (!is_capture_name(name) || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    captures.push_back({name, at_of(name), it->file_size(error)});
  }
  // Names start with a zero-padded UTC time, so descending string order is newest first; captures
  // from the same millisecond are ordered by their random tail.
  std::sort(captures.begin(), captures.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  return captures;
}

CaptureEntry save_capture(const PathGuard& project, std::string_view jpeg,
                          std::chrono::system_clock::time_point now) {
  // The signature is checked before the size, so a large non-JPEG is reported as not a JPEG.
  if (!jpeg.starts_with(kJpegStart))
    throw Error(ErrorKind::invalid, "The picture could not be read: it is not a JPEG picture.");
  if (jpeg.size() > kMaxPictureBytes) throw Error(ErrorKind::too_large, "The picture is too large to keep.");
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Milliseconds are split into whole seconds for gmtime_r and a remainder for the name: 1234567
  // ms gives second 1234 and the part "-567".
  const time_t seconds = static_cast<time_t>(since_epoch / 1000);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(since_epoch % 1000));
  // The tail must be four lowercase hex characters; otherwise list_captures will not list the
  // saved file, and it cannot be opened or removed by name.
  const std::string name = std::string(stamp) + "-" + random_hex(2);
  project.write_file(capture_path(name), jpeg);
  return {name, at_of(name), jpeg.size()};
}

OpenedFile open_capture(const PathGuard& project, std::string_view name) {
  check_capture_name(name);
  try {
    // Only not_found is rewritten with a capture-specific message; every other error passes
    // through unchanged.
    return project.open_file(capture_path(name));
  } catch (const Error& error) {
    if (error.kind() == ErrorKind::not_found)
      throw Error(ErrorKind::not_found, "There is no capture \"" + std::string(name) + "\" in this project.");
    throw;
  }
}

void remove_capture(const PathGuard& project, std::string_view name) {
  check_capture_name(name);
  // remove returning false means nothing was there to remove.
  if (!project.remove(capture_path(name))) {
    throw Error(ErrorKind::not_found, "There is no capture \"" + std::string(name) + "\" in this project.");
  }
}

OpenedFile open_cover(const PathGuard& project) {
  try {
    return project.open_file(kCoverFile);
  } catch (const Error& error) {
    if (error.kind() == ErrorKind::not_found)
      throw Error(ErrorKind::not_found, "This project has no picture yet.");
    throw;
  }
}

// The bytes are checked before the lock is taken, so bad input never touches the limit. Limits are
// kept per project, keyed by the root path string.
void CoverLimit::set_cover(const PathGuard& project, std::string_view png) {
  if (!png.starts_with(kPngStart))
    throw Error(ErrorKind::invalid, "The picture could not be read: it is not a PNG picture.");
  if (png.size() > kMaxPictureBytes)
    throw Error(ErrorKind::too_large, "The picture is too large for the project's picture.");
  const std::string key = project.root().string();
  std::optional<std::chrono::steady_clock::time_point> before;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (const auto found = last_change_.find(key); found != last_change_.end()) {
      const auto since = now - found->second;
      // wait is rounded up to whole seconds: a change made 3.2 s ago gives "Try again in 7 s".
      if (since < kInterval) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(kInterval - since).count();
        throw Error(ErrorKind::too_many,
                    "The project's picture was changed a moment ago; it can change once in ten seconds. "
                    "Try again in " +
                        std::to_string(wait) + " s.");
      }
      before = found->second;
    }
    // The new time is recorded before the write, still under the lock, so a second call for the
    // same project during a slow write is refused rather than writing at the same time.
    last_change_[key] = now;
  }
  try {
    project.write_file(kCoverFile, png);
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (before) {
      last_change_[key] = *before;
    } else {
      last_change_.erase(key);
    }
    throw;
  }
}

}  // namespace tessary::agent
