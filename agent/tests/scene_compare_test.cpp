/*
 * Checks the scene, picture and number helpers from the preview comparison against tables of
 * cases, each run under SCOPED_TRACE so a failure names its case. compare_scenes matches a golden
 * list of nodes against a replayed one and gives a one-line report. compare_pixels matches two
 * RGBA buffers and reports the share of pixels that differ. js_number writes doubles the way
 * JavaScript prints them. For both reports, pass() is expected to agree with whether the text
 * starts with "✓".
 */
#include "preview/scene_compare.hpp"

#include <gtest/gtest.h>

namespace tessary::agent::preview {
namespace {

using Json = nlohmann::json;

// Every node gets the same id "x", so ids cannot be what matches nodes; the cases show the key is
// type#name, or type@index when the name is empty. A null colour or visible means the field is
// left out of the node entirely.
Json node(std::string type, std::string name, Json position, Json colour = nullptr, Json visible = nullptr) {
  Json out{
      {"id", "x"}, {"type", std::move(type)}, {"name", std::move(name)}, {"position", std::move(position)}};
  if (!colour.is_null()) out["color"] = std::move(colour);
  if (!visible.is_null()) out["visible"] = std::move(visible);
  return out;
}

struct SceneCase {
  const char* what;
  Json golden;
  Json replayed;
  std::string text;
};

// The cases show the move tolerance is 0.05 and measured as a straight-line distance: (0.03, 0.04)
// is 0.05 away and matches, while 0.051 moves. Report parts come in the order missing, extra,
// moved, recoloured, joined by " · ". An unnamed node's index counts every visible node before it,
// whatever its type, so the Light in "all four at once" is @2.
TEST(CompareScenes, ReportsWhatIsMissingExtraMovedAndRecoloured) {
  const Json box = node("Mesh", "box", {0, 1, 0}, "#ff0000");
  const std::vector<SceneCase> cases = {
      {"the same scene", Json::array({box}), Json::array({box}), "✓ scene matches"},
      {"a move of exactly the tolerance is no move", Json::array({box}),
       Json::array({node("Mesh", "box", {0, 1.05, 0}, "#ff0000")}), "✓ scene matches"},
      {"also when it lies along two axes", Json::array({node("Group", "g", {0, 0, 0})}),
       Json::array({node("Group", "g", {0.03, 0.04, 0})}), "✓ scene matches"},
      {"a thousandth more is a move", Json::array({node("Group", "g", {0, 0, 0})}),
       Json::array({node("Group", "g", {0, 0.051, 0})}), "✗ moved Group#g 0,0,0 → 0,0.051,0"},
      {"a move beyond it is", Json::array({box}),
       Json::array({node("Mesh", "box", {0, 1.5, -0.25}, "#ff0000")}),
       "✗ moved Mesh#box 0,1,0 → 0,1.5,-0.25"},
      {"no position on one side counts as no move", Json::array({box}),
       Json::array({node("Mesh", "box", nullptr, "#ff0000")}), "✓ scene matches"},
      {"an absent colour is written as a dash", Json::array({box}),
       Json::array({node("Mesh", "box", {0, 1, 0})}), "✗ recoloured Mesh#box #ff0000 → —"},
      {"missing and extra, in list order", Json::array({box, node("Group", "a", {0, 0, 0})}),
       Json::array({node("Group", "b", {0, 0, 0}), node("Group", "c", {0, 0, 0})}),
       "✗ missing Mesh#box, Group#a · extra Group#b, Group#c"},
      {"unnamed nodes are keyed by their index among visible nodes",
       Json::array({node("Mesh", "", {0, 0, 0}, nullptr, false), node("Mesh", "", {1, 0, 0})}),
       Json::array({node("Mesh", "", {1, 0, 0})}), "✓ scene matches"},
      {"hiding one shifts the keys of those after it",
       Json::array({node("Mesh", "", {0, 0, 0}), node("Mesh", "", {5, 0, 0})}),
       Json::array({node("Mesh", "", {0, 0, 0}, nullptr, false), node("Mesh", "", {5, 0, 0})}),
       "✗ missing Mesh@1 · moved Mesh@0 0,0,0 → 5,0,0"},
      {"hidden nodes are left out on both sides",
       Json::array({node("Mesh", "gone", {0, 0, 0}, nullptr, false)}), Json::array(), "✓ scene matches"},
      {"all four at once", Json::array({box, node("Mesh", "ball", {0, 0, 0}, "#00ff00")}),
       Json::array({node("Mesh", "box", {1, 1, 0}, "#ff0000"), node("Mesh", "ball", {0, 0, 0}, "#0000ff"),
                    node("Light", "", {0, 0, 0})}),
       "✗ extra Light@2 · moved Mesh#box 0,1,0 → 1,1,0 · recoloured Mesh#ball #00ff00 → #0000ff"},
      {"not a list is an empty scene", Json::object(), Json::array({box}), "✗ extra Mesh#box"},
      {"controllers of the XR rig neither count nor shift the keys of the scene",
       Json::array({node("Group", "", {0, 0, 0}), node("Mesh", "", {1, 0, 0})}),
       [] {
         // With rig set, this controller is skipped before indices are given out, so the Group
         // after it is still Group@0 and matches the golden one.
         Json controller = node("Group", "", {0, 1, 0});
         controller["rig"] = true;
         return Json::array({controller, node("Group", "", {0, 0, 0}), node("Mesh", "", {1, 0, 0})});
       }(),
       "✓ scene matches"},
  };
  // Each case checks both the text and that pass() agrees with its leading mark.
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SceneDifference difference = compare_scenes(c.golden, c.replayed);
    EXPECT_EQ(difference.text(), c.text);
    EXPECT_EQ(difference.pass(), c.text.starts_with("✓"));
  }
}

// A 96 × 96 picture, grey, with the first `changed` pixels moved by `delta` in each of red, green and blue.
std::string picture(int changed, int delta) {
  // Every byte, alpha included, starts at 100, so only the RGB bytes of the first `changed` pixels
  // ever differ.
  std::string rgba(static_cast<std::size_t>(kPictureSide * kPictureSide * 4), static_cast<char>(100));
  for (int i = 0; i < changed; ++i) {
    for (int c = 0; c < 3; ++c) rgba[static_cast<std::size_t>(i * 4 + c)] = static_cast<char>(100 + delta);
  }
  return rgba;
}

TEST(ComparePixels, CountsPixelsBeyondTheThresholdAgainstTheRatio) {
  // 184 of 9216 is about 1.997% and passes, while 185 is about 2.007% and fails, yet both print as
  // 2.0%. Pass is therefore decided on the unrounded ratio. A delta of 16 in each channel is not
  // counted as a difference, but 17 is.
  const int all = kPictureSide * kPictureSide;  // 9216; 2% of it is 184.32
  struct Case {
    const char* what;
    std::string replayed;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the same", picture(0, 0), "✓ image matches (0.0% pixels)"},
      {"a difference of exactly the threshold is none", picture(all, 16), "✓ image matches (0.0% pixels)"},
      {"one more is", picture(all, 17), "✗ image differs (100.0% pixels)"},
      {"184 pixels are under 2%", picture(184, 60), "✓ image matches (2.0% pixels)"},
      {"185 are over", picture(185, 60), "✗ image differs (2.0% pixels)"},
      {"another size", std::string(16, 'x'), "✗ image differs (100.0% pixels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compare_pixels(picture(0, 0), c.replayed).text(), c.text);
  }
  // A ratio of exactly 2% passes: 2 pixels of 100.
  std::string hundred(400, static_cast<char>(0));
  std::string two_differ = hundred;
  two_differ[0] = two_differ[4] = static_cast<char>(200);
  EXPECT_DOUBLE_EQ(compare_pixels(hundred, two_differ).ratio, 0.02);
  EXPECT_TRUE(compare_pixels(hundred, two_differ).pass());
  // Two empty pictures have no pixels to compare and are expected to fail.
  EXPECT_FALSE(compare_pixels("", "").pass());
}

TEST(JsNumber, WritesNumbersAsJavaScriptDoes) {
  // -0 prints as "0", and values from 1e21 up or below 1e-6 switch to exponent form with an
  // explicit sign, as JavaScript's number-to-string does.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},        {-0.0, "0"},        {1, "1"},           {1.5, "1.5"},           {-0.25, "-0.25"},
      {0.1, "0.1"},    {1.05, "1.05"},     {123456, "123456"}, {0.000001, "0.000001"}, {1e-7, "1e-7"},
      {1e21, "1e+21"}, {2.5e-8, "2.5e-8"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(js_number(value), text) << value;
}

}  // namespace
}  // namespace tessary::agent::preview
