#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent {

// The versions of a project, kept with git in the project's own folder (so that the user can use git on it
// too). A version records every file except the left-out folders (dependencies, build output, the
// service's own data), which the repository's info/exclude names; a file there that the first version
// held anyway stays in the versions. The agent engine of a run is kept as a last line "Tessary-Engine:
// <name>" of the commit message and given back separately.
//
// Every function here may be called from any thread; operations on one project run one at a time.
// Failures of git throw std::runtime_error; a version that does not exist is Error not_found.

struct Version {
  std::string sha;
  std::string message;
  std::string at;  // ISO-8601 UTC, "2025-03-04T10:20:30Z"
  std::size_t files = 0;
  std::optional<std::string> engine;
};

struct VersionChange {
  std::string kind;  // "added", "removed" or "changed"
  std::string path;
};

struct RestoreOutcome {
  bool changed = false;  // false: the files already matched the version
  std::string sha;       // the version recorded by the restore (empty when nothing changed)
};

inline constexpr std::size_t kDefaultHistoryLimit = 50;
inline constexpr std::size_t kMaxHistoryLimit = 1000;

// The newest `limit` versions, newest first (the current one first). A project without a history has none.
std::vector<Version> list_versions(const std::filesystem::path& folder, std::size_t limit);

// What `version` changed against the version before it (against nothing for the first one). `version` is
// a commit id in hexadecimal, whole or its first 4 or more characters.
std::vector<VersionChange> version_changes(const std::filesystem::path& folder, std::string_view version);

// What differs between `version` and the files as they are now, as version_changes() tells it; against
// nothing when `version` is empty. The left-out folders do not count.
std::vector<VersionChange> changes_since(const std::filesystem::path& folder, std::string_view version);

// Makes the project's files what they were at `version`: changed and removed files come back, files added
// since go away; the left-out folders stay as they are. Changes made since the newest version are recorded
// first (as "Changes before restoring …"), so nothing is lost; then the restore itself is recorded as a new
// version.
RestoreOutcome restore_version(const std::filesystem::path& folder, std::string_view version);

// Records the project's files as a new version when they differ from the newest one; nothing when they do
// not. Makes the history when the project has none yet. `engine` may be empty.
std::optional<std::string> record_version(const std::filesystem::path& folder, std::string_view message,
                                          std::string_view engine);

// The commit message with the engine line split off.
struct SplitMessage {
  std::string message;
  std::optional<std::string> engine;
};
SplitMessage split_engine_line(std::string_view message);
std::string with_engine_line(std::string_view message, std::string_view engine);

}  // namespace tessary::agent
