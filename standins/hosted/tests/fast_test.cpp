// Fast mode's helpers through HTTP: placing elided edits, ranking code for a question, shortening build
// output; only for signed-in accounts, counted per account and free of Credits.
#include <gtest/gtest.h>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

class FastHelpers : public ::testing::Test {
 protected:
  void SetUp() override { session_ = standin_.sign_in("fast@example.org"); }
  Reply post(const std::string& path, const Json& body) {
    return standin_.post(path, body, session_.access_token);
  }

  Standin standin_;
  Session session_;
};

// Three exported functions separated by blank lines, so an edit can target the first, the middle
// or the last one by its opening line.
const char* const kScript = R"(import { scene } from "./scene";

export function addCube(size) {
  const cube = makeBox(size);
  scene.add(cube);
  return cube;
}

export function removeCube(cube) {
  scene.remove(cube);
}

export function spin(cube) {
  cube.rotation.y += 0.01;
}
)";

const char* const kStyles = R"(body {
  margin: 0;
}

.canvas {
  width: 100%;
  height: 100%;
}

.toolbar {
  display: flex;
}
)";

// Functions are separated by two blank lines; the volume edit inserts lines before the existing
// return, and that return must be kept.
const char* const kPython = R"(import math


def area(radius):
    return math.pi * radius ** 2


def volume(radius):
    return 4 / 3 * math.pi * radius ** 3


def main():
    print(area(2))
)";

// One merge case: the test's name, the original text, an edit whose marker lines stand for
// unchanged stretches, and the exact text expected back.
struct ApplyCase {
  const char* name;
  const char* original;
  const char* edit;
  const char* expected;
};

class ApplyEdits : public FastHelpers, public ::testing::WithParamInterface<ApplyCase> {};

// The merged text is compared exactly, so blank lines, indentation and the presence or absence of
// a final newline all count.
TEST_P(ApplyEdits, MergesTheSnippetIntoTheOriginal) {
  const ApplyCase& c = GetParam();
  const Reply reply =
      post("/api/fast/apply", {{"path", "src/file"}, {"original", c.original}, {"edit", c.edit}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["content"], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ApplyEdits,
    ::testing::Values(
        ApplyCase{"js_middle_function_changed", kScript,
                  "// ... existing code ...\n"
                  "export function removeCube(cube) {\n"
                  "  scene.remove(cube);\n"
                  "  cube.geometry.dispose();\n"
                  "}\n"
                  "// ... existing code ...\n",
                  R"(import { scene } from "./scene";

export function addCube(size) {
  const cube = makeBox(size);
  scene.add(cube);
  return cube;
}

export function removeCube(cube) {
  scene.remove(cube);
  cube.geometry.dispose();
}

export function spin(cube) {
  cube.rotation.y += 0.01;
}
)"},
        // Two parts, each placed by its own first line; the closing brace found is the function's own.
        ApplyCase{"js_two_parts_and_lines_added_at_the_end", kScript,
                  "import { scene } from \"./scene\";\n"
                  "import { makeBox } from \"./shapes\";\n"
                  "// ... existing code ...\n"
                  "export function spin(cube) {\n"
                  "  cube.rotation.y += 0.02;\n"
                  "}\n"
                  "\n"
                  "export function hide(cube) {\n"
                  "  cube.visible = false;\n"
                  "}\n",
                  R"(import { scene } from "./scene";
import { makeBox } from "./shapes";

export function addCube(size) {
  const cube = makeBox(size);
  scene.add(cube);
  return cube;
}

export function removeCube(cube) {
  scene.remove(cube);
}

export function spin(cube) {
  cube.rotation.y += 0.02;
}

export function hide(cube) {
  cube.visible = false;
}
)"},
        ApplyCase{"css_block_comment_markers", kStyles,
                  "/* ... existing styles ... */\n"
                  ".canvas {\n"
                  "  width: 100%;\n"
                  "  height: 100vh;\n"
                  "}\n"
                  "/* ... */\n",
                  "body {\n  margin: 0;\n}\n\n.canvas {\n  width: 100%;\n  height: 100vh;\n}\n\n"
                  ".toolbar {\n  display: flex;\n}\n"},
        ApplyCase{"python_hash_markers_and_an_inserted_line", kPython,
                  "# ... existing code ...\n"
                  "def volume(radius):\n"
                  "    if radius < 0:\n"
                  "        raise ValueError(radius)\n"
                  "# ... rest unchanged ...\n",
                  "import math\n\n\ndef area(radius):\n    return math.pi * radius ** 2\n\n\n"
                  "def volume(radius):\n    if radius < 0:\n        raise ValueError(radius)\n"
                  "    return 4 / 3 * math.pi * radius ** 3\n\n\ndef main():\n    print(area(2))\n"},
        // Without markers the edit is the whole new file.
        ApplyCase{"no_markers_replaces_everything", kPython, "print('hello')\n", "print('hello')\n"},
        ApplyCase{"file_without_final_newline_keeps_it_so", "a\nb\nc",
                  "// ... existing code ...\nb\nB2\n// ...", "a\nb\nB2\nc"}),
    [](const auto& info) { return std::string(info.param.name); });

// An edit that cannot be placed, paired with a fragment the error text must contain.
struct RefusedEditCase {
  const char* name;
  const char* original;
  const char* edit;
  const char* says;
};

class RefusedEdits : public FastHelpers, public ::testing::WithParamInterface<RefusedEditCase> {};

// A refused merge gets 422, and the error must give both the reason and the path from the request,
// so the caller knows which file failed.
TEST_P(RefusedEdits, SayWhyAndChangeNothing) {
  const RefusedEditCase& c = GetParam();
  const Reply reply =
      post("/api/fast/apply", {{"path", "src/App.jsx"}, {"original", c.original}, {"edit", c.edit}});
  EXPECT_EQ(reply.status, 422) << reply.body;
  const std::string error = reply.json["error"].get<std::string>();
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_NE(error.find("src/App.jsx"), std::string::npos) << error;
}

// In fits_two_places the snippet's first line "  render() {" occurs in both classes, so its place
// is ambiguous and the error gives the count 2. In matches_nothing the snippet's first line, the
// grow header, occurs nowhere in kScript.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEdits,
    ::testing::Values(
        RefusedEditCase{
            "fits_two_places",
            "class A {\n  render() {\n    return 1;\n  }\n}\n\nclass B {\n  render() {\n    return 1;\n  "
            "}\n}\n",
            "// ... existing code ...\n  render() {\n    return 2;\n  }\n// ... existing code ...\n",
            "fits 2 places"},
        RefusedEditCase{"matches_nothing", kScript,
                        "// ... existing code ...\nexport function grow(cube) {\n  cube.scale.x *= 2;\n}\n"
                        "// ... existing code ...\n",
                        "matches no line"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bodies have no edit, a number as original, or an array instead of an object. Each must get
// 400, and the error must quote "edit" in all three cases, including the one where edit is
// present.
TEST_F(FastHelpers, ApplyRefusesABodyWithoutTheTexts) {
  for (const Json& body : {Json{{"original", "a"}}, Json{{"original", 1}, {"edit", "b"}}, Json::array()}) {
    const Reply reply = post("/api/fast/apply", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_NE(reply.json["error"].get<std::string>().find("\"edit\""), std::string::npos) << reply.body;
  }
}

// Each question must rank first a given file and one-based line. A result starts at the comment
// above a function when there is one, and otherwise at the declaration.
TEST_F(FastHelpers, SearchRanksTheCodeThatDoesWhatTheQuestionSaysFirst) {
  const Json files = {
      {{"path", "src/physics.js"},
       {"content",
        "// Applies gravity to every body and bounces them off the floor.\n"
        "export function stepPhysics(bodies, dt) {\n"
        "  for (const body of bodies) {\n"
        "    body.velocity.y -= GRAVITY * dt;\n"
        "    if (body.position.y < 0) body.velocity.y *= -bounceDamping;\n"
        "  }\n"
        "}\n"}},
      {{"path", "src/ui/Toolbar.jsx"},
       {"content",
        "export function Toolbar({ onReset }) {\n"
        "  return <button onClick={onReset}>Reset</button>;\n"
        "}\n"}},
      {{"path", "src/scene.js"},
       {"content",
        "export const scene = new Scene();\n"
        "\n"
        "// Loads the garden model and adds its meshes to the scene.\n"
        "export async function loadGardenModel(url) {\n"
        "  const gltf = await loader.loadAsync(url);\n"
        "  scene.add(gltf.scene);\n"
        "}\n"
        "\n"
        "export function resetCamera(camera) {\n"
        "  camera.position.set(0, 2, 5);\n"
        "}\n"}},
  };
  struct Question {
    const char* query;
    const char* path;
    int line;
  };
  for (const Question& q : {Question{"where do bodies bounce off the floor", "src/physics.js", 1},
                            Question{"loading the garden model", "src/scene.js", 3},
                            Question{"reset camera position", "src/scene.js", 9},
                            Question{"reset button", "src/ui/Toolbar.jsx", 1}}) {
    const Reply reply = post("/api/fast/search", {{"query", q.query}, {"files", files}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json& results = reply.json["results"];
    ASSERT_FALSE(results.empty()) << q.query;
    EXPECT_EQ(results[0]["path"], q.path) << q.query << "\n" << results.dump(1);
    EXPECT_EQ(results[0]["line"], q.line) << q.query << "\n" << results.dump(1);
    EXPECT_FALSE(results[0]["snippet"].get<std::string>().empty());
    // Results must be in non-increasing score order.
    for (std::size_t i = 1; i < results.size(); ++i)
      EXPECT_GE(results[i - 1]["score"].get<double>(), results[i]["score"].get<double>());
  }
  // A question that shares no word with any file gets 200 and an empty list, not a weak match.
  const Reply nothing = post("/api/fast/search", {{"query", "websocket multiplayer"}, {"files", files}});
  ASSERT_EQ(nothing.status, 200);
  EXPECT_TRUE(nothing.json["results"].empty()) << nothing.body;
}

// 2001 files is one more than the 2000 the error names, and a 3000-character query is too long;
// both get 413. A file without content and a body without a query get 400, and the error names the
// missing field.
TEST_F(FastHelpers, SearchRefusesWhatItCannotTake) {
  Json files = Json::array();
  for (int i = 0; i < 2001; ++i) files.push_back({{"path", "f" + std::to_string(i)}, {"content", "x"}});
  struct Case {
    Json body;
    int status;
    const char* says;
  };
  for (const Case& c : {Case{{{"query", "x"}, {"files", files}}, 413, "2000 files"},
                        Case{{{"query", std::string(3000, 'q')}, {"files", Json::array()}}, 413, "shorter"},
                        Case{{{"query", "x"}, {"files", {{{"path", "a"}}}}}, 400, "\"content\""},
                        Case{{{"files", Json::array()}}, 400, "\"query\""}}) {
    const Reply reply = post("/api/fast/search", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.json["error"].get<std::string>().find(c.says), std::string::npos) << reply.body;
  }
}

// The log has 506 lines: 2 header lines, 300 transforming lines, 100 chunk lines, 3 error lines,
// 100 asset lines and the final failure line. The reply must be under a quarter of the original
// size and keep the header, the error with its source line and caret context, and the failure
// line.
TEST_F(FastHelpers, CompactKeepsErrorsWithTheirLinesAndSaysWhatWasCut) {
  std::string output = "> garden@1.0.0 build\n> vite build\n";
  for (int i = 0; i < 300; ++i)
    output += "transforming (" + std::to_string(i) + ") src/module" + std::to_string(i) + ".js\n";
  for (int i = 0; i < 100; ++i)
    output += "  chunk " + std::string(1, static_cast<char>('a' + i % 26)) + "-part built\n";
  output += "src/App.jsx:12:5: ERROR: Expected \")\" but found \"}\"\n";
  output += "    12 |     <Cube />\n";
  output += "       |     ^\n";
  for (int i = 0; i < 100; ++i)
    output += "  asset " + std::string(1, static_cast<char>('a' + i % 26)) + " copied\n";
  output += "build failed in 2.31s\n";

  const Reply reply = post("/api/fast/compact", {{"text", output}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string text = reply.json["text"].get<std::string>();
  EXPECT_LT(text.size(), output.size() / 4) << text;
  for (const char* kept : {"ERROR: Expected", "12 |     <Cube />", "build failed", "> vite build"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  // The shortened text must say in words what it removed and how many lines it started from,
  // rather than silently dropping lines.
  EXPECT_NE(text.find("more lines like it"), std::string::npos) << text;
  EXPECT_NE(text.find("left out"), std::string::npos) << text;
  EXPECT_NE(text.find("shortened from 506 lines"), std::string::npos) << text;

  // A two-line output comes back unchanged, including the non-ASCII check mark, so shortening only
  // applies to longer text.
  const std::string short_output = "vite v5 building for production...\n✓ 12 modules transformed.\n";
  const Reply untouched = post("/api/fast/compact", {{"text", short_output}});
  EXPECT_EQ(untouched.json["text"], short_output);
}

// Two applies and one compact leave the credit balance unchanged. The per-account counter, read by
// email, shows 2, 0 and 1. A second account, looked up by userId, starts at zero.
TEST_F(FastHelpers, EachUseIsCountedAndCostsNoCredits) {
  const auto credits = [&] { return standin_.get("/api/credits", session_.access_token).json["credits"]; };
  const Json before = credits();
  ASSERT_EQ(post("/api/fast/apply", {{"original", "a\n"}, {"edit", "b\n"}}).status, 200);
  ASSERT_EQ(post("/api/fast/apply", {{"original", "a\n"}, {"edit", "b\n"}}).status, 200);
  ASSERT_EQ(post("/api/fast/compact", {{"text", "ok"}}).status, 200);
  EXPECT_EQ(credits(), before);

  const Reply uses = standin_.get("/standin/fast-uses?email=fast@example.org");
  EXPECT_EQ(uses.json, (Json{{"apply", 2}, {"search", 0}, {"compact", 1}})) << uses.body;
  const Session other = standin_.sign_in("other@example.org");
  EXPECT_EQ(standin_.get("/standin/fast-uses?userId=" + other.user_id).json["apply"], 0);
}

// Both an absent token and a malformed one get 401 on every helper. The body fills every helper's
// fields, so the refusal can only come from the missing account, and refused calls leave the
// counter at 0.
TEST_F(FastHelpers, EveryHelperNeedsAnAccount) {
  for (const char* path : {"/api/fast/apply", "/api/fast/search", "/api/fast/compact"}) {
    for (const std::string& token : {std::string(), std::string("not-a-token")}) {
      const Reply reply = standin_.post(path, {{"original", "a"}, {"edit", "b"}, {"text", "t"}}, token);
      EXPECT_EQ(reply.status, 401) << path << " " << reply.body;
    }
  }
  EXPECT_EQ(standin_.get("/standin/fast-uses?email=fast@example.org").json["apply"], 0);
}

}  // namespace
}  // namespace hosted_test
