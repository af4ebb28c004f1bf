/*
 * Runs the scene check against the installed XR template, served by a real Vite development server
 * and opened in a real browser, and checks what it reports. The cases are a passing template with
 * a picture that is not blank, a throwing scene that fails with its own error, and fixture replays
 * compared against their golden scene and picture. The SceneCheck fixture starts a new server for
 * every check, so edits made through ProjectEdits between checks are picked up. The fixture test
 * chains its checks: a replay with no golden is written back as the golden, a moved button then
 * makes the scene differ, and keep_check followed by accept_baseline writes the new replay into
 * the fixture. The last test uses a bare socket that accepts a connection and never answers, so
 * only the cancel token can end the check.
 */
#include "preview/scene_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "browser_support.hpp"
#include "preview/check_store.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::preview {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ProjectEdits;
using testing::TempDir;
using testing::ViteServer;

// A play-through of half a second without controllers: the headset stands still at eye height. Frames are
// the emulator's compressed form: time, position (3), orientation (4).
constexpr const char* kStandingStill =
    R"({"schema":[],"frames":[[1000,0,1.6,0,0,0,0,1],[1250,0,1.6,0,0,0,0,1],[1500,0,1.6,0,0,0,0,1]]})";

// Builds the fixture with keys in a fixed order. scene and golden are placed as given, so nullptr
// becomes JSON null, which is how the first fixture test says "no golden". The iwer member is
// parsed from kStandingStill and so is embedded as an object, not as a string.
std::string fixture_document(const Json& scene, const Json& golden) {
  nlohmann::ordered_json fixture{{"format", "tessary.xrrec"},
                                 {"version", 1},
                                 {"device", "metaQuest3"},
                                 {"recordedAt", "2026-01-01T00:00:00.000Z"},
                                 {"frames", 3},
                                 {"mode", "immersive-vr"},
                                 {"room", "living_room"},
                                 {"golden", golden},
                                 {"scene", scene},
                                 {"iwer", nlohmann::ordered_json::parse(kStandingStill)}};
  return fixture.dump();
}

class SceneCheck : public ::testing::Test {
 protected:
  // When the install failed, GTEST_FAIL ends SetUp with a fatal failure, and gtest then does not
  // run the test body.
  void SetUp() override {
    project_ = testing::installed_xr_template();
    if (project_.empty()) GTEST_FAIL() << "the template's packages could not be installed";
  }

  // Each call starts its own ViteServer and ends it on return, so every check serves the project
  // as it is at that moment. An empty address is recorded as a failure, but the check still runs.
  // The token passed in is never cancelled.
  SceneCheckResult check(const fs::path& project) {
    ViteServer vite(project);
    EXPECT_FALSE(vite.address().empty()) << vite.output();
    llm::CancelToken cancel;
    return run_scene_check(vite.address(), testing::browser_program(), project, cancel);
  }

  fs::path project_;
};

TEST_F(SceneCheck, TheTemplateLoadsWithoutErrorsAndItsPictureIsNotBlank) {
  const SceneCheckResult result = check(project_);
  EXPECT_TRUE(result.pass) << result.summary << "\n" << result.report_for_model();
  // More than five scene nodes shows that the scene actually rendered, as opposed to an empty page
  // that merely loaded.
  EXPECT_GT(result.scene_nodes, 5);
  EXPECT_TRUE(result.errors.empty());
  ASSERT_GT(result.picture.size(), 1000u);
  EXPECT_EQ(static_cast<unsigned char>(result.picture[0]), 0xFF);  // a JPEG
  EXPECT_EQ(static_cast<unsigned char>(result.picture[1]), 0xD8);
  // More than eight distinct colours is the test's measure that the picture is not blank.
  EXPECT_GT(result.picture_colours, 8) << "the picture is blank";
  EXPECT_FALSE(result.baseline_offer());
}

TEST_F(SceneCheck, ASceneThatThrowsFailsWithItsError) {
  ProjectEdits edits(project_);
  // replace is asserted, so a template whose App heading has changed fails here instead of quietly
  // checking an unbroken scene.
  ASSERT_TRUE(
      edits.replace("src/App.jsx", "export default function App() {",
                    "export default function App() {\n  if (globalThis.document) throw new Error('the scene "
                    "broke on purpose')"));
  const SceneCheckResult result = check(project_);
  EXPECT_FALSE(result.pass);
  // The throw happens before App returns anything, so no scene nodes are found.
  EXPECT_EQ(result.scene_nodes, 0);
  EXPECT_NE(result.report_for_model().find("the scene broke on purpose"), std::string::npos)
      << result.report_for_model();
  EXPECT_NE(result.summary.find("the scene did not appear"), std::string::npos) << result.summary;
}

TEST_F(SceneCheck, AFixtureComparesWithItsGoldenAndAcceptingTheReplayMakesItPass) {
  ProjectEdits edits(project_);
  // A fixture without golden only replays; its replay then becomes the golden.
  edits.write("tests/xr/standing.xrrec.json", fixture_document(nullptr, nullptr));
  // A fixture with no golden only replays and passes, and its replay's scene and picture are kept
  // in fixtures[0] for the next step.
  SceneCheckResult first = check(project_);
  ASSERT_EQ(first.fixtures.size(), 1u) << first.summary;
  EXPECT_TRUE(first.pass) << first.report_for_model();
  EXPECT_EQ(first.fixtures[0].summary,
            "standing.xrrec.json: replay finished (fixture has no golden scene/image)");
  ASSERT_TRUE(first.fixtures[0].scene.is_array());
  ASSERT_FALSE(first.fixtures[0].picture.empty());
  // The replay just taken becomes the fixture's golden scene and image, so the next check compares
  // against exactly what this template produces.
  edits.write("tests/xr/standing.xrrec.json",
              fixture_document(first.fixtures[0].scene, first.fixtures[0].picture));

  SceneCheckResult same = check(project_);
  EXPECT_TRUE(same.pass) << same.report_for_model();
  ASSERT_EQ(same.fixtures.size(), 1u);
  EXPECT_NE(same.fixtures[0].summary.find("✓ scene matches"), std::string::npos) << same.fixtures[0].summary;

  // The reset button moves 0.4 to the right.
  ASSERT_TRUE(edits.replace("src/App.jsx", "position={[0.4, BENCH_TOP, -0.62]}",
                            "position={[0.8, BENCH_TOP, -0.62]}"));
  // After the reset button's x moves from 0.4 to 0.8, the replay no longer matches the golden. The
  // check fails, names the moved node and offers a new baseline.
  SceneCheckResult moved = check(project_);
  EXPECT_FALSE(moved.pass);
  ASSERT_EQ(moved.fixtures.size(), 1u);
  EXPECT_TRUE(moved.fixtures[0].differs);
  EXPECT_NE(moved.fixtures[0].summary.find("moved"), std::string::npos) << moved.fixtures[0].summary;
  EXPECT_NE(moved.report_for_model().find("reset-button"), std::string::npos) << moved.report_for_model();
  EXPECT_TRUE(moved.baseline_offer());

  TempDir run;
  // keep_check stores the failing result as attempt 2 under the run folder. accept_baseline reads
  // that attempt back and rewrites the fixtures it lists, returning their paths relative to the
  // project.
  keep_check(run.path(), 2, moved);
  // The text before acceptance is kept so that every member other than scene and golden can be
  // compared afterwards.
  const std::string before = *read_file(project_ / "tests/xr/standing.xrrec.json");
  EXPECT_EQ(accept_baseline(run.path(), 2, project_),
            std::vector<std::string>{"tests/xr/standing.xrrec.json"});
  const Json accepted = Json::parse(*read_file(project_ / "tests/xr/standing.xrrec.json"));
  const Json original = Json::parse(before);
  EXPECT_EQ(accepted["scene"], moved.fixtures[0].scene);
  EXPECT_EQ(accepted["golden"], moved.fixtures[0].picture);
  // Only scene and golden may change when a baseline is accepted; the recording's other members
  // stay as they were.
  for (const char* unchanged :
       {"format", "version", "device", "recordedAt", "frames", "mode", "room", "iwer"})
    EXPECT_EQ(accepted[unchanged], original[unchanged]) << unchanged;

  // The accepted golden now describes the moved button, so the same project passes.
  SceneCheckResult after = check(project_);
  EXPECT_TRUE(after.pass) << after.report_for_model();
}

// A development server that takes the connection and never answers: only the cancel ends the check.
TEST(SceneCheckCancel, ACancelEndsTheCheckWhileThePageLoads) {
  // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname then reads
  // back into address.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  llm::CancelToken cancel;
  // The thread cancels only after accept returns, that is, once the browser has connected and the
  // page is loading. It then closes the connection without sending a byte.
  std::thread server([&] {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    cancel.cancel();
    if (connection >= 0) ::close(connection);
  });
  SceneCheckLimits limits;
  limits.load = std::chrono::hours(1);  // longer than any test may take
  TempDir project;
  const SceneCheckResult result =
      run_scene_check(url, testing::browser_program(), project.path(), cancel, limits);
  // Joined before the listener is closed, because the thread is still using the listener in
  // accept4.
  server.join();
  ::close(listener);
  // The check reports that it was cancelled, and a cancelled check is never a pass.
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.pass);
}

}  // namespace
}  // namespace tessary::agent::preview
