#pragma once

// How a replayed XR fixture is compared with its golden scene and picture, the same way the workspace's
// recorder compares them, so that the agent and the user see the same verdict.
//
// Scene: nodes whose `visible` is false and the XR input rig's nodes are dropped; each other node is keyed
// by its type and "#name", or "@index" among the nodes kept when it has no name; keys only in the golden
// list are missing, only in the replayed list extra; common keys are moved when their positions lie more
// than 0.05 apart (0 when either has none) and recoloured when their colours differ (absent is null).
// Picture: both drawn at 96 × 96; a pixel differs when its red, green and blue differences add up to more
// than 48; it passes with at most 2% of the pixels differing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent::preview {

inline constexpr double kMoveTolerance = 0.05;
inline constexpr int kPictureSide = 96;
inline constexpr int kPixelThreshold = 48;
inline constexpr double kPictureRatio = 0.02;

struct SceneDifference {
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::vector<std::string> moved;       // "Mesh#box 0,1,0 → 0,1.5,0"
  std::vector<std::string> recoloured;  // "Mesh#box #ff0000 → —"
  bool pass() const { return missing.empty() && extra.empty() && moved.empty() && recoloured.empty(); }
  // "✓ scene matches", or "✗ " and the lists that are not empty.
  std::string text() const;
};

// Both are lists of scene nodes; anything else counts as an empty list.
SceneDifference compare_scenes(const nlohmann::json& golden, const nlohmann::json& replayed);

struct PictureDifference {
  double ratio = 1;
  bool pass() const { return ratio <= kPictureRatio; }
  // "✓ image matches (0.4% pixels)" or "✗ image differs (12.5% pixels)".
  std::string text() const;
};

// Two pictures already drawn at the same size, as RGBA bytes (four a pixel); the ratio is 1 when they hold no
// pixels or differ in size.
PictureDifference compare_pixels(std::string_view golden_rgba, std::string_view replayed_rgba);

// A number as JavaScript writes it in text, for the positions the recorder shows ("0", "1.5", "-0.25").
std::string js_number(double value);

}  // namespace tessary::agent::preview
