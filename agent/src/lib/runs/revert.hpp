#pragma once

#include <filesystem>
#include <optional>

#include "runs/run_manager.hpp"

namespace tessary::agent::runs {

// Puts the files a run changed back to how they were: every file of the run's `fragment_update` events
// after `after_seq` (all of them when absent) gets the content from before the first of those events, and
// a file the run made is removed. A file whose content is no longer what the run last wrote is a conflict
// and stays as it is unless `force`; a file whose event has no `before`, or whose path the project does
// not allow, is unknown. Logs a `reverted` event and records a version when files changed. Returns
// {restored, deleted, unknown, conflicts}, each an array of paths.
Json revert_run(Run& run, const std::filesystem::path& project_folder, std::optional<long long> after_seq,
                bool force);

}  // namespace tessary::agent::runs
