#pragma once

// What a run keeps of its scene checks, in its own folder of the state: per attempt, the picture of the
// page as loaded (`checks/{attempt}/smoke.jpg`) and the fixture replays (`checks/{attempt}/replays.json`:
// each fixture's path, whether it differed, and the scene and picture at the end of its replay), so that the
// user can see the picture and accept the replays as the fixtures' new golden after the run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "preview/scene_check.hpp"

namespace tessary::agent::preview {

// Keeps the attempt's picture (when there is one) and replays. Throws std::system_error when they cannot be
// written.
void keep_check(const std::filesystem::path& run_dir, int attempt, const SceneCheckResult& result);

// The JPEG bytes of the attempt's picture; nothing when it has none (or the attempt is not a number ≥ 1).
std::optional<std::string> smoke_picture(const std::filesystem::path& run_dir, int attempt);

// The newest attempt of the run that kept a picture.
std::optional<int> last_picture_attempt(const std::filesystem::path& run_dir);

// Writes the replayed scene and picture of each fixture of the attempt that differed from its golden into
// that fixture of `project_folder`, as its `scene` and `golden`, each file atomically and otherwise
// unchanged. Returns the paths written, in order. Throws Error not_found when the attempt kept no replays,
// conflict when a fixture is gone or no longer a fixture with a golden.
std::vector<std::string> accept_baseline(const std::filesystem::path& run_dir, int attempt,
                                         const std::filesystem::path& project_folder);

}  // namespace tessary::agent::preview
