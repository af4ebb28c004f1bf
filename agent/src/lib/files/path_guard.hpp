#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.hpp"

namespace tessary::agent {

// Whether `path` is `root` or lies under it, comparing the texts of two real (canonical) paths.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Limits on the paths a caller may name inside a project.
inline constexpr std::size_t kMaxProjectPathBytes = 1024;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathDepth = 64;

// Checks the text of a project-relative path such as "src/App.jsx" and returns its segments. Refused with
// Error invalid (and a message that says why): empty text, an absolute or home path, a drive letter, "." or
// ".." segments, empty segments, backslashes, NUL and other control characters, invalid UTF-8 (overlong
// forms included), look-alikes of "/", "\" and "." segments, invisible direction marks, escapes such as
// "%2e" or "%2f" left in the text after it was decoded, a ".git" segment (the version store is the
// history's alone), paths of more than kMaxProjectPathBytes bytes or
// kMaxPathDepth segments, and names longer than kMaxNameBytes.
std::vector<std::string> check_project_path(std::string_view text);

// The same checks for one name that must not contain "/" (a file name, a capture, a world, an item).
// `what` names it in the message ("capture name").
void check_name(std::string_view name, std::string_view what);

// A file of the project opened for reading.
struct OpenedFile {
  UniqueFd fd;
  off_t size = 0;
  std::filesystem::path real;  // where it really is (inside the project)
};

// Every access to a project's files by a caller-given path goes through here. The path is checked as
// text, then walked from the project's real folder one segment at a time: a symbolic link is followed only
// while it stays inside the project, and each folder is opened without following links, so that a link
// swapped in between the check and the access is refused instead of followed. Files are replaced by an
// atomic rename, never written in place, so a hard link cannot carry a write outside either.
//
// Failures are Error: invalid for a path that is not allowed, forbidden for one that leads outside the
// project, not_found for a missing file, conflict where a file stands where a folder must (or the reverse).
class PathGuard {
 public:
  // `project` is the project's folder; it must exist.
  explicit PathGuard(const std::filesystem::path& project);

  // The project's real folder (absolute, links resolved).
  const std::filesystem::path& root() const { return root_; }

  // The real location of an existing file or folder, inside the project.
  std::filesystem::path existing(std::string_view relative) const;

  // Opens an existing regular file for reading.
  OpenedFile open_file(std::string_view relative) const;

  // The whole content of the file at `relative`; nothing when no file is there.
  std::optional<std::string> read_file_if_present(std::string_view relative) const;

  // Replaces (or creates) the file at `relative` with `content`, creating missing folders. A link at that
  // place is written through only when it leads to a place inside the project. Returns the real path.
  std::filesystem::path write_file(std::string_view relative, std::string_view content) const;

  // Like write_file, with the content read from `source` (an open file) to its end.
  std::filesystem::path write_file_from(std::string_view relative, int source) const;

  // Makes the folder at `relative` (and the ones above it) unless it is there; returns its real path.
  std::filesystem::path make_folder(std::string_view relative) const;

  // Removes the file, or the folder with everything in it, at `relative`. A link is removed itself, never
  // what it leads to. Returns false when nothing was there.
  bool remove(std::string_view relative) const;

  // True when a file or folder is at `relative` (inside the project); false when nothing is there.
  bool exists(std::string_view relative) const;

 private:
  struct Walk;
  Walk walk(std::string_view relative, bool for_write) const;
  UniqueFd open_folder(const std::vector<std::string>& segments, bool create) const;
  std::filesystem::path replace(std::string_view relative, const std::function<void(int)>& fill) const;

  std::filesystem::path root_;
};

}  // namespace tessary::agent
