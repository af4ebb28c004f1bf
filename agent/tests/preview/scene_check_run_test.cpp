// The built-in agent on the real React XR template, with the scripted model stand-in: after its changes the
// build check and then the scene check run, and a scene that fails is handed back to the model.

#include <gtest/gtest.h>

#include "agent/run_engine.hpp"
#include "agent_loop_support.hpp"
#include "browser_support.hpp"
#include "preview/check_store.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::runs {
namespace {

using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::request_messages;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

// Collects every verification event and then every error event, one JSON line each, so that a
// failed count assertion prints what the run actually reported.
std::string all_events_text(const MemoryChannel& channel) {
  std::string text;
  for (const Json& event : channel.of_kind("verification")) text += event.dump() + "\n";
  for (const Json& event : channel.of_kind("error")) text += event.dump() + "\n";
  return text;
}

// The script writes a throwing App and says it is done, is then shown the failure, writes the
// original App back and says it is done again. Each time it finishes, a build check and then a
// scene check run, which gives four verification events.
TEST(SceneCheckRun, ABrokenSceneGoesBackToTheModelAndTheFixedOnePasses) {
  const auto& installed = testing::installed_xr_template();
  ASSERT_FALSE(installed.empty()) << "the template's packages could not be installed";
  testing::ProjectEdits edits(installed);
  // Dereferenced without a check, because the install was asserted just above and the template is
  // expected to have src/App.jsx.
  const std::string app = *read_file(installed / "src/App.jsx");
  edits.write("src/App.jsx", app);  // put back as it is whatever the run writes
  // The cover is removed before the run so that the cover found afterwards can only be the one the
  // run wrote from its passing picture.
  edits.remove(".tessary/cover.png");
  std::string broken = app;
  const std::string head = "export default function App() {";
  // The throw becomes the first statement of App and runs only where globalThis.document is
  // defined. If head were absent, find would return npos and replace would throw
  // std::out_of_range.
  broken.replace(broken.find(head), head.size(),
                 head + "\n  if (globalThis.document) throw new Error('the scene broke on purpose')");

  TempDir temp;
  ModelStandin standin;
  RunProject project = loop_testing::make_project(temp.path(), "react-xr-developer");
  // The run works on the installed template, so the checks build and load real code, while run_dir
  // stays in the temporary folder where the check pictures are kept.
  project.folder = installed;
  project.run_dir = temp.path() / "run";
  RunRequest request = loop_testing::standin_request(standin);
  MemoryChannel channel;
  testing::ViteSource source;
  EngineSettings settings;
  // settings.preview holds a plain pointer to source, so source must outlive run_engine. Its
  // started() count is read at the end.
  settings.preview = &source;

  // The four turns are taken in order: a write followed by a closing text, once with the broken
  // App and once with the original.
  standin.play(
      {{"turns",
        {tool_turn("w1", "write_file", {{"file_path", "src/App.jsx"}, {"content", broken}}),
         text_turn("Done."), tool_turn("w2", "write_file", {{"file_path", "src/App.jsx"}, {"content", app}}),
         text_turn("Fixed it.")}}});

  EXPECT_EQ(run_engine(request, project, channel, settings), EngineOutcome::completed);

  const auto checks = channel.of_kind("verification");
  // The expected order is build, failing scene at attempt 1, build, then passing scene at attempt
  // 2.
  ASSERT_EQ(checks.size(), 4u) << all_events_text(channel);
  EXPECT_EQ(checks[0]["kind"], "build");
  EXPECT_EQ(checks[0]["pass"], true);
  EXPECT_EQ(checks[1]["kind"], "scene");
  EXPECT_EQ(checks[1]["pass"], false);
  EXPECT_EQ(checks[1]["attempt"], 1);
  EXPECT_NE(checks[1]["summary"].get<std::string>().find("the scene did not appear"), std::string::npos)
      << checks[1];
  EXPECT_EQ(checks[2]["kind"], "build");
  EXPECT_EQ(checks[3]["kind"], "scene");
  EXPECT_EQ(checks[3]["pass"], true) << checks[3];
  EXPECT_EQ(checks[3]["attempt"], 2);
  EXPECT_EQ(checks[3]["screenshot"], true);
  EXPECT_EQ(checks[3]["baseline"], false);
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "success");

  // The model was told what the page reported.
  const std::string told = request_messages(standin.requests(), 2).back()["content"];
  // Counting from zero, request 2 is the one sent after the first "Done.", so its last message
  // carries the failed scene report.
  EXPECT_NE(told.find("the scene broke on purpose"), std::string::npos) << told;
  // The picture of the passing attempt is kept for the transcript.
  const auto picture = preview::smoke_picture(project.run_dir, 2);
  // The picture is looked up by attempt number 2, the same attempt as checks[3], and more than
  // 1000 bytes rules out an empty file.
  ASSERT_TRUE(picture.has_value());
  EXPECT_GT(picture->size(), 1000u);
  EXPECT_EQ(preview::last_picture_attempt(project.run_dir), 2);
  // A project without a picture gets the passing one, as a PNG.
  const auto cover = read_file(installed / ".tessary/cover.png");
  ASSERT_TRUE(cover.has_value());
  // Compares against the eight-byte PNG signature and prints the first 16 bytes on failure.
  EXPECT_TRUE(cover->starts_with("\x89PNG\r\n\x1a\n")) << cover->substr(0, 16);
  // One development server for the whole run.
  EXPECT_EQ(source.started(), 1);
}

// A source with no browser, whose address() records a failure if it is ever called, shows that no
// development server is started and only the build check runs.
TEST(SceneCheckRun, WithoutABrowserTheSceneCheckIsSkipped) {
  const auto& installed = testing::installed_xr_template();
  ASSERT_FALSE(installed.empty());
  testing::ProjectEdits edits(installed);
  const std::string app = *read_file(installed / "src/App.jsx");
  edits.write("src/App.jsx", app);

  class NoBrowser : public preview::PreviewSource {
   public:
    std::string address(const std::string&, const std::filesystem::path&) override {
      ADD_FAILURE() << "no development server is needed without a browser";
      return "";
    }
    // std::nullopt is how this source reports that there is no browser.
    std::optional<std::filesystem::path> browser() override { return std::nullopt; }
  } source;
  TempDir temp;
  ModelStandin standin;
  RunProject project = loop_testing::make_project(temp.path(), "react-xr-developer");
  project.folder = installed;
  project.run_dir = temp.path() / "run";
  RunRequest request = loop_testing::standin_request(standin);
  MemoryChannel channel;
  EngineSettings settings;
  settings.preview = &source;
  // The written content differs from the original only by a trailing newline.
  standin.play({{"turns",
                 {tool_turn("w1", "write_file", {{"file_path", "src/App.jsx"}, {"content", app + "\n"}}),
                  text_turn("Done.")}}});

  EXPECT_EQ(run_engine(request, project, channel, settings), EngineOutcome::completed);
  const auto checks = channel.of_kind("verification");
  // Exactly one verification event is expected: no scene event is sent, not even one marked as
  // skipped.
  ASSERT_EQ(checks.size(), 1u) << all_events_text(channel);
  EXPECT_EQ(checks[0]["kind"], "build");
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "success");
}

}  // namespace
}  // namespace tessary::agent::runs
