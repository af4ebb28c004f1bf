#pragma once

// The check that a web project's scene loads after the agent changed it: the project's development server
// is opened in a headless browser, inside a frame of a small harness page, as the workspace shows it, so that
// the page's preview bridge answers the same messages. The check waits for the scene (the bridge reports
// scene nodes), collects the frame's console errors and uncaught exceptions, takes a picture, and replays
// each XR fixture of the project (`tests/xr/*.xrrec.json`) against its golden scene and picture.
//
// It passes when the scene appeared, nothing was reported as an error, and every fixture replayed as it was
// recorded. Every wait is bounded; a cancel ends the browser at once.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "llm/model_client.hpp"

namespace tessary::agent::preview {

// Where the check finds the project's development server and a browser to open it with.
class PreviewSource {
 public:
  virtual ~PreviewSource() = default;
  // The address of the project's development server ("http://127.0.0.1:P/"), started when it is not
  // running. Throws when it cannot be started.
  virtual std::string address(const std::string& project_id, const std::filesystem::path& folder) = 0;
  // A Chromium to run the check in; nothing when this computer has none.
  virtual std::optional<std::filesystem::path> browser() = 0;
};

// Whether the project's pages carry the preview bridge that the check talks to.
bool has_preview_tools(const std::filesystem::path& project_folder);

struct FixtureReplay {
  std::string path;  // in the project, "tests/xr/….xrrec.json"
  bool differs = false;
  std::string summary;  // "✓ scene matches · ✗ image differs (3.1% pixels)", or why it did not replay
  nlohmann::json scene = nullptr;  // the scene at the end of the replay
  std::string picture;             // the picture at the end, a JPEG data address; empty when none
};

struct SceneCheckResult {
  bool pass = false;
  bool cancelled = false;
  std::string summary;              // one line for the transcript
  std::vector<std::string> errors;  // console errors and uncaught exceptions of the page, one line each
  std::string picture;              // JPEG bytes of the page as loaded; empty when none could be taken
  int picture_colours = 0;          // distinct colours of the picture at 96 × 96: 1 is a blank picture
  std::string cover;  // the picture as PNG bytes, for a project that has no picture yet and passed
  int scene_nodes = 0;
  std::vector<FixtureReplay> fixtures;

  // Whether a replay differs from its golden, so that the replays could become the new golden.
  bool baseline_offer() const;
  // What the model is told when the check failed.
  std::string report_for_model() const;
};

struct SceneCheckLimits {
  std::chrono::milliseconds load{90000};     // for the scene to appear
  std::chrono::milliseconds settle{4000};    // that the number of scene nodes must hold for
  std::chrono::milliseconds replay{120000};  // for one fixture's replay, beyond its own length
  std::chrono::milliseconds call{30000};     // for any one command to the browser
};

SceneCheckResult run_scene_check(const std::string& address, const std::filesystem::path& browser,
                                 const std::filesystem::path& project_folder, llm::CancelToken& cancel,
                                 const SceneCheckLimits& limits = {});

// The fixture files of a project, sorted by path: `tests/xr/*.xrrec.json`.
std::vector<std::string> fixture_paths(const std::filesystem::path& project_folder);

// The recording of a fixture document (its `iwer`, or the whole document for a bare recording).
const nlohmann::json& recording_of(const nlohmann::json& fixture);

}  // namespace tessary::agent::preview
