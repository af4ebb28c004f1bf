#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tessary::agent::testing {

// Everything under a folder, links not followed: each path with its kind, permissions and content (or
// link target). Two snapshots are equal when nothing under the folder was created, changed or removed.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& folder);

// The paths that were added, removed or changed from `before` to `after`, one a line; empty when none.
std::string differences(const Snapshot& before, const Snapshot& after);

}  // namespace tessary::agent::testing
