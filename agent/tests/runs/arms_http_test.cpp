// One prompt on several agents side by side, through the real service, each arm with a scripted model
// stand-in of its own as provider.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "tree_snapshot.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::wait_until;

// A turn that writes one file and says what it cost.
Json writing_turn(const std::string& id, const std::string& path, const std::string& content, double cost) {
  // tool_turn builds the write; the usage with its cost is what the arm's costUsd is checked
  // against.
  Json turn = tool_turn(id, "write_file", {{"file_path", path}, {"content", content}});
  turn["usage"] = {{"input", 10}, {"output", 5}, {"cache_read", 0}, {"cache_write", 0}, {"cost", cost}};
  return turn;
}

// The project's files without its history, which an undo adds to.
testing::Snapshot files_of(const fs::path& folder) {
  testing::Snapshot files = testing::snapshot(folder);
  // Both ".git" itself and every path under it are dropped, so an adoption and its undo, which add
  // versions there, still compare equal on the project's files.
  std::erase_if(files,
                [](const auto& entry) { return entry.first == ".git" || entry.first.starts_with(".git/"); });
  return files;
}

// Fixture with a project from the plain template plus notes.txt, and two scripted model servers,
// one for each arm that launch_two starts.
class ArmsHttp : public loop_testing::ProjectService {
 protected:
  void SetUp() override {
    add_plain_template({{"notes.txt", "old notes\n"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_project());
  }

  // One arm's entry in a fanout body: its label, engine "pi" and a custom provider aimed at the
  // given server. All arms share the same API key, which the tests then look for in listings.
  static Json arm(const std::string& label, const ModelStandin& standin) {
    return Json{{"label", label},
                {"engine", "pi"},
                {"provider",
                 {{"provider", "custom"},
                  {"modelId", "standin-large"},
                  {"apiKey", "sk-arm-secret"},
                  {"baseUrl", standin.base_url()}}}};
  }

  // Sends one prompt to all given arms at once with an empty budget.
  Reply fan_out(const Json& arms) {
    return call("POST", "/projects/" + project_ + "/fanout",
                Json{{"prompt", "Add a shape"}, {"arms", arms}, {"budget", Json::object()}});
  }

  // A status other than 200 is only recorded; the body is returned either way.
  Json arms() {
    const Reply listed = call("GET", "/projects/" + project_ + "/arms");
    EXPECT_EQ(listed.status, 200) << listed.body;
    return listed.body;
  }

  // The arms once `ready` holds for every one of them (by default: once their runs have ended).
  Json wait_arms(const std::function<bool(const Json&)>& ready = ended) {
    // Holds the last listing, so on timeout the failure message shows what the arms were doing.
    Json listed;
    EXPECT_TRUE(wait_until([&] {
      listed = arms();
      // An empty or non-array listing counts as not ready, so the wait cannot succeed before the
      // fanout's arms show up.
      if (!listed.is_array() || listed.empty()) return false;
      for (const Json& one : listed)
        if (!ready(one)) return false;
      return true;
    })) << listed.dump(1);
    return listed;
  }

  // Returns the run's body without checking the status.
  Json run(const std::string& id) { return call("GET", "/runs/" + id).body; }

  // Starts two arms: "cube" adds a file, "tidy" changes one and removes another (after the user allows it).
  std::vector<std::string> launch_two() {
    // The cube arm writes one file and reports a cost of 0.25; the tidy arm edits App.jsx and then
    // runs a command that removes notes.txt.
    cube_.play({{"turns", {writing_turn("w1", "src/Cube.jsx", "cube\n", 0.25), text_turn("A cube.")}}});
    tidy_.play({{"turns",
                 {tool_turn("e1", "edit_file",
                            {{"file_path", "src/App.jsx"},
                             {"old_string", "return null"},
                             {"new_string", "return <Sphere />"}}),
                  tool_turn("r1", "run_command", {{"command", "rm notes.txt"}}), text_turn("Tidied.")}}});
    const Reply launched = fan_out(Json::array({arm("cube", cube_), arm("tidy", tidy_)}));
    EXPECT_EQ(launched.status, 200) << launched.body;
    std::vector<std::string> runs;
    // Arms in the reply are read in the order they were sent, so runs[0] is cube and runs[1] is
    // tidy.
    for (const Json& one : launched.body.value("arms", Json::array())) runs.push_back(one.value("runId", ""));
    EXPECT_EQ(runs.size(), 2u) << launched.body;
    // Returning here keeps the code below from indexing runs[1] when fewer ids came back; callers
    // then fail on the size.
    if (runs.size() != 2) return runs;
    EXPECT_EQ(launched.body["arms"][0]["label"], "cube");
    EXPECT_EQ(launched.body["arms"][1]["label"], "tidy");
    // The removal waits for the user, like any command.
    EXPECT_TRUE(
        wait_until([&] { return run(runs[1]).dump().find("approval_required") != std::string::npos; }));
    EXPECT_EQ(
        call("POST", "/runs/" + runs[1] + "/approve", {{"toolCallId", "r1"}, {"approved", true}}).status,
        200);
    return runs;
  }

  // Returns a pointer into the given listing, which is only usable while that Json lives; nullptr
  // when no arm has the label, and the first match when several do.
  static const Json* by_label(const Json& arms, const std::string& label) {
    for (const Json& one : arms)
      if (one.value("label", "") == label) return &one;
    return nullptr;
  }

  // Each arm's copy lives under this folder as <id>/project, as the discard test checks.
  fs::path arms_dir() const { return dir_.path() / "home" / ".tessary" / "arms"; }

  ModelStandin cube_;
  ModelStandin tidy_;
};

TEST_F(ArmsHttp, EachArmWorksOnItsOwnCopyAndTheProjectIsUntouched) {
  // The snapshot and history are taken before the arms start, so any change they cause shows in
  // the comparisons below.
  const auto before = testing::snapshot(folder_);
  const Json history = call("GET", "/projects/" + project_ + "/history").body;
  const auto runs = launch_two();
  ASSERT_EQ(runs.size(), 2u);

  const Json listed = wait_arms();
  ASSERT_EQ(listed.size(), 2u) << listed.dump(1);
  const Json* cube = by_label(listed, "cube");
  const Json* tidy = by_label(listed, "tidy");
  ASSERT_TRUE(cube && tidy) << listed.dump(1);
  EXPECT_EQ((*cube)["state"], "completed") << run(runs[0]).dump(1);
  EXPECT_EQ((*tidy)["state"], "completed") << run(runs[1]).dump(1);
  EXPECT_EQ((*cube)["runId"], runs[0]);
  EXPECT_EQ((*cube)["engine"], "pi");
  // The cube arm reported one usage, so its cost is exactly that turn's 0.25.
  EXPECT_DOUBLE_EQ((*cube)["costUsd"].get<double>(), 0.25);
  EXPECT_TRUE((*cube)["checks"].is_null());
  EXPECT_EQ((*cube)["changes"], Json::parse(R"([{"kind":"added","path":"src/Cube.jsx"}])"));
  // The comparison of Json arrays is order-sensitive, so the changes must come in this order: the
  // removal, then the edit.
  EXPECT_EQ((*tidy)["changes"], Json::parse(R"([{"kind":"removed","path":"notes.txt"},
                                                {"kind":"changed","path":"src/App.jsx"}])"));

  // Nothing of either arm reached the project, its history, or the other arm.
  EXPECT_EQ(testing::differences(before, testing::snapshot(folder_)), "");
  EXPECT_EQ(call("GET", "/projects/" + project_ + "/history").body, history);
  EXPECT_EQ(listed.dump().find("sk-arm-secret"), std::string::npos);

  // The arms' runs are listed only when asked for, and say which arm they are.
  const Json plain = call("GET", "/runs?projectId=" + project_ + "&").body;
  EXPECT_TRUE(plain.is_array() && plain.empty()) << plain.dump(1);
  const Json with_arms = call("GET", "/runs?projectId=" + project_ + "&arms=1").body;
  ASSERT_EQ(with_arms.size(), 2u) << with_arms.dump(1);
  std::set<std::string> arm_ids;
  // Each arm run's summary names its arm by id; comparing sets ignores the order of the summaries.
  for (const Json& summary : with_arms) arm_ids.insert(summary.value("arm", ""));
  EXPECT_EQ(arm_ids, (std::set<std::string>{(*cube)["id"], (*tidy)["id"]}));
}

TEST_F(ArmsHttp, AdoptingIsOneVersionThatCanBeUndone) {
  // files_of leaves out .git, since the adoption and the undo each add a version there.
  const auto before = files_of(folder_);
  ASSERT_EQ(launch_two().size(), 2u);
  const Json* tidy = nullptr;
  const Json listed = wait_arms();
  tidy = by_label(listed, "tidy");
  ASSERT_TRUE(tidy) << listed.dump(1);

  const Reply adopted =
      call("POST", "/projects/" + project_ + "/arms/" + (*tidy)["id"].get<std::string>() + "/adopt");
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  // The adoption reports the same changes the arm listing showed.
  EXPECT_EQ(adopted.body["adopted"], (*tidy)["changes"]);
  EXPECT_EQ(read_text(folder_ / "src/App.jsx"), "export default function App() {\n  return <Sphere />\n}\n");
  EXPECT_FALSE(fs::exists(folder_ / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "src/Cube.jsx"));  // the other arm's file stays in its copy

  // One version holds all of the arm's changes and nothing else.
  const Json versions = call("GET", "/projects/" + project_ + "/history").body;
  // Two versions at least: the adoption and the state it replaced. versions[0] is the newest, the
  // one the adoption made.
  ASSERT_GE(versions.size(), 2u) << versions.dump(1);
  EXPECT_EQ(versions[0]["sha"], adopted.body["version"]);
  EXPECT_NE(versions[0]["message"].get<std::string>().find("tidy"), std::string::npos) << versions[0];
  // The version's own change list matches what the adoption reported, so it holds nothing beyond
  // the arm's changes.
  EXPECT_EQ(call("GET", "/projects/" + project_ + "/history/" + versions[0]["sha"].get<std::string>()).body,
            adopted.body["adopted"]);

  // Undoing it (restoring the version before) gives the project back as it was.
  const Reply undone = call(
      "POST", "/projects/" + project_ + "/history/" + versions[1]["sha"].get<std::string>() + "/restore");
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(testing::differences(before, files_of(folder_)), "");
}

TEST_F(ArmsHttp, ARunningArmCannotBeAdoptedAndDiscardingStopsItAndRemovesItsCopy) {
  // The one turn streams some text and then hangs, so the arm stays running until it is discarded.
  cube_.play({{"turns", {{{"chunks", {{{"text", "Thinking"}}}}, {"hang", true}}}}});
  const Reply launched = fan_out(Json::array({arm("slow", cube_)}));
  ASSERT_EQ(launched.status, 200) << launched.body;
  const std::string run_id = launched.body["arms"][0].value("runId", "");
  const Json listed = wait_arms([](const Json& arm) { return arm.value("state", "") == "running"; });
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];
  // The arm's copy of the project exists on disk while it runs.
  ASSERT_TRUE(fs::is_directory(arms_dir() / id / "project"));

  const Reply refused = call("POST", "/projects/" + project_ + "/arms/" + id + "/adopt");
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_NE(refused.body.value("error", "").find("still running"), std::string::npos) << refused.body;

  // Discarding a running arm cancels its run, removes its folder and drops it from the listing; a
  // second discard or an adopt of the same id then gets 404.
  EXPECT_EQ(call("DELETE", "/projects/" + project_ + "/arms/" + id).status, 200);
  EXPECT_EQ(run(run_id)["state"], "cancelled");
  EXPECT_FALSE(fs::exists(arms_dir() / id));
  EXPECT_EQ(arms(), Json::array());
  EXPECT_EQ(call("DELETE", "/projects/" + project_ + "/arms/" + id).status, 404);
  EXPECT_EQ(call("POST", "/projects/" + project_ + "/arms/" + id + "/adopt").status, 404);
}

TEST_F(ArmsHttp, AnArmThatCannotStartIsReportedAndTheOthersRun) {
  cube_.play({{"turns", {writing_turn("w1", "src/Cube.jsx", "cube\n", 0.1), text_turn("A cube.")}}});
  // Both arms point at cube_; the test relies on only the cube arm consuming its two scripted
  // turns, since the broken arm never starts.
  Json broken = arm("warp", cube_);
  broken["engine"] = "warp-drive";
  const Reply launched = fan_out(Json::array({broken, arm("cube", cube_)}));
  ASSERT_EQ(launched.status, 200) << launched.body;
  const Json& replies = launched.body["arms"];
  ASSERT_EQ(replies.size(), 2u) << launched.body;
  EXPECT_EQ(replies[0]["label"], "warp");
  // The broken arm keeps its place and label in the reply but has no runId, and its error names
  // the unknown engine.
  EXPECT_FALSE(replies[0].contains("runId"));
  EXPECT_NE(replies[0].value("error", "").find("warp-drive"), std::string::npos) << replies[0];
  EXPECT_TRUE(replies[1].contains("runId")) << replies[1];

  const Json listed = wait_arms();
  // An arm that could not start is not listed.
  ASSERT_EQ(listed.size(), 1u) << listed.dump(1);
  EXPECT_EQ(listed[0]["label"], "cube");
  EXPECT_EQ(listed[0]["state"], "completed");
  // The arm that did not start left nothing behind.
  std::size_t folders = 0;
  // The folder must hold exactly one entry, the started arm's copy.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(arms_dir())) ++folders;
  EXPECT_EQ(folders, 1u);
}

TEST_F(ArmsHttp, AFanOutThatAsksForNothingIsRefused) {
  const std::string path = "/projects/" + project_ + "/fanout";
  const Json one = Json::array({arm("cube", cube_)});
  // Each body lacks something: no prompt, a prompt of only spaces, no arms, an empty arms array,
  // or arms that is a string instead of an array. Each must get 400 with an error.
  for (const auto& [body, status] : std::vector<std::pair<Json, int>>{
           {Json{{"arms", one}}, 400},
           {Json{{"prompt", "  "}, {"arms", one}}, 400},
           {Json{{"prompt", "Go"}}, 400},
           {Json{{"prompt", "Go"}, {"arms", Json::array()}}, 400},
           {Json{{"prompt", "Go"}, {"arms", "cube"}}, 400},
       }) {
    const Reply reply = call("POST", path, body);
    EXPECT_EQ(reply.status, status) << body;
    EXPECT_TRUE(reply.body.contains("error")) << body;
  }
  // An unknown project id gets 404 for both fanout and listing.
  EXPECT_EQ(call("POST", "/projects/nope0000/fanout", Json{{"prompt", "Go"}, {"arms", one}}).status, 404);
  EXPECT_EQ(call("GET", "/projects/nope0000/arms").status, 404);
  // None of the refused requests left an arm behind.
  EXPECT_EQ(arms(), Json::array());
}

TEST_F(ArmsHttp, ArmsOutliveTheServiceAndGoWithTheirProject) {
  const auto runs = launch_two();
  ASSERT_EQ(runs.size(), 2u);
  const Json finished = wait_arms();
  // A third arm is still going when the service stops.
  ModelStandin slow;
  // This arm hangs after its first chunk, so it is still running when the service restarts.
  slow.play({{"turns", {{{"chunks", {{{"text", "Thinking"}}}}, {"hang", true}}}}});
  ASSERT_EQ(fan_out(Json::array({arm("slow", slow)})).status, 200);
  // Waiting until it has left "queued" ensures it has started before the restart.
  wait_arms([](const Json& arm) { return arm.value("state", "") != "queued"; });

  // Calling start again brings the service up anew; the arms below must survive that.
  ASSERT_NO_FATAL_FAILURE(start());
  const Json listed = arms();
  ASSERT_EQ(listed.size(), 3u) << listed.dump(1);
  // The two finished arms come back first and field for field as they were before the restart.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(listed[i], finished[i]);
  EXPECT_EQ(listed[2]["label"], "slow");
  // The arm cut off by the restart is reported failed rather than running.
  EXPECT_EQ(listed[2]["state"], "failed");
  // And can still be adopted.
  const Reply adopted =
      call("POST", "/projects/" + project_ + "/arms/" + listed[0]["id"].get<std::string>() + "/adopt");
  EXPECT_EQ(adopted.status, 200) << adopted.body;
  EXPECT_EQ(adopted.body["adopted"], listed[0]["changes"]);

  EXPECT_EQ(call("DELETE", "/projects/" + project_).status, 200);
  // Polled, since the project's arm folders may still be removed after the DELETE has answered.
  EXPECT_TRUE(wait_until([&] { return fs::is_empty(arms_dir()); }));
}

}  // namespace
}  // namespace tessary::agent::runs
