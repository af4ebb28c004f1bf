// The built-in agent started through the real service, with the scripted model stand-in as provider.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "service_fixture.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::text_turn;
using loop_testing::tool_turn;
// Fixture that brings up the service with a project from the plain template and sends every run's
// model calls to the scripted turns held by standin_.
class AgentRunHttp : public loop_testing::ProjectService {
 protected:
  void SetUp() override {
    add_plain_template();
    // ASSERT_NO_FATAL_FAILURE returns from SetUp as soon as starting the service or opening the
    // project fails, so no test body runs against a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ServiceFixture::start());
    ASSERT_NO_FATAL_FAILURE(open_project());
  }

  // Posts a run whose "custom" provider has standin_'s address as its baseUrl, so every model call
  // of the run is answered by whatever standin_ was last told to play. Returns the runId from the
  // reply, or an empty string when the reply has none.
  std::string start(const std::string& prompt) {
    const Reply created = call("POST", "/runs",
                               Json{{"prompt", prompt},
                                    {"projectId", project_},
                                    {"engine", "pi"},
                                    {"provider",
                                     {{"provider", "custom"},
                                      {"modelId", "standin-large"},
                                      {"apiKey", "sk-http-secret"},
                                      {"baseUrl", standin_.base_url()}}},
                                    {"budget", Json::object()},
                                    {"thinking", "low"}});
    // Dividing by 100 accepts any 2xx status: 200 and 201 both give 2. A failure is only recorded,
    // so the function still returns whatever runId the body holds.
    EXPECT_TRUE(created.status / 100 == 2) << created.status << " " << created.body;
    return created.body.value("runId", "");
  }

  ModelStandin standin_;
};

TEST_F(AgentRunHttp, ARunWritesAndEditsTheProjectsFiles) {
  standin_.play({{"turns",
                  {tool_turn("w1", "write_file", {{"file_path", "src/Cube.jsx"}, {"content", "red\n"}},
                             "Adding a cube."),
                   tool_turn("e1", "edit_file",
                             {{"file_path", "src/App.jsx"},
                              {"old_string", "return null"},
                              {"new_string", "return <Cube />"}}),
                   text_turn("The cube is in.")}}});

  const std::string id = start("Add a red cube");
  const Json run = wait_run(id);

  EXPECT_EQ(run["state"], "completed") << run.dump(1);
  // One fragment_update is expected per file tool call, in the order the scripted turns ran: the
  // write first, then the edit.
  const auto updates = of_kind(run, "fragment_update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["filePath"], "src/Cube.jsx");
  // The written file did not exist before the run, so its update carries a null "before".
  EXPECT_TRUE(updates[0]["before"].is_null());
  // The edit's "before" is the template's App.jsx, whose "return null" is exactly the old_string
  // the edit replaces.
  EXPECT_EQ(updates[1]["before"], "export default function App() {\n  return null\n}\n");
  EXPECT_EQ(read_text(folder_ / "src/Cube.jsx"), "red\n");
  EXPECT_EQ(read_text(folder_ / "src/App.jsx"), "export default function App() {\n  return <Cube />\n}\n");
  EXPECT_EQ(of_kind(run, "completion").at(0)["status"], "success");
  // The API key sent in start must show nowhere in the dumped run.
  EXPECT_EQ(run.dump().find("sk-http-secret"), std::string::npos);
  // The agent says who it is and what it got before its first step.
  EXPECT_EQ(of_kind(run, "session").at(0)["model"], "standin-large");
  EXPECT_FALSE(of_kind(run, "context").at(0)["pieces"].empty());
}

TEST_F(AgentRunHttp, ACommandWaitsForTheUsersAnswer) {
  // The same script runs twice: the first pass approves the command, the second refuses it.
  for (const bool allow : {true, false}) {
    // Clears the file the approving pass made, so the refusing pass can check that nothing was
    // created.
    fs::remove(folder_ / "made.txt");
    standin_.play(
        {{"turns", {tool_turn("r1", "run_command", {{"command", "touch made.txt"}}), text_turn("Ok.")}}});
    const std::string id = start(allow ? "Make the file" : "Try to make the file");

    // The wait also stops if the run ends, so a run that ends without asking does not stall the
    // test.
    const Json waiting = wait_run(
        id, [](const Json& run) { return ended(run) || !of_kind(run, "approval_required").empty(); });
    const auto asked = of_kind(waiting, "approval_required");
    ASSERT_EQ(asked.size(), 1u) << waiting.dump(1);
    EXPECT_EQ(asked[0]["risk"], "medium");
    // rfind with start 0 is a prefix check: the preview must begin with the command line.
    EXPECT_EQ(asked[0]["preview"].get<std::string>().rfind("$ touch made.txt", 0), 0u);
    EXPECT_FALSE(fs::exists(folder_ / "made.txt"));

    // The toolCallId "r1" is the id the scripted tool_turn gave the call.
    EXPECT_EQ(
        call("POST", "/runs/" + id + "/approve", {{"toolCallId", "r1"}, {"approved", allow}}).status / 100,
        2);
    const Json run = wait_run(id);

    EXPECT_EQ(run["state"], "completed") << run.dump(1);
    EXPECT_EQ(fs::exists(folder_ / "made.txt"), allow);
    EXPECT_EQ(of_kind(run, "approval_resolved").at(0)["approved"], allow);
    // Only a refusal leaves a guardrail event.
    EXPECT_EQ(of_kind(run, "guardrail").size(), allow ? 0u : 1u);
  }
}

TEST_F(AgentRunHttp, SteeringReachesTheModelAtItsNextStep) {
  standin_.play(
      {{"turns", {tool_turn("r1", "run_command", {{"command", "touch made.txt"}}), text_turn("Blue.")}}});
  const std::string id = start("Make a cube");
  // The run is held at the approval, so the steer below arrives while the first tool call is still
  // pending.
  wait_run(id, [](const Json& run) { return ended(run) || !of_kind(run, "approval_required").empty(); });

  EXPECT_EQ(call("POST", "/runs/" + id + "/steer", {{"text", "Make it blue instead"}}).status / 100, 2);
  EXPECT_EQ(call("POST", "/runs/" + id + "/approve", {{"toolCallId", "r1"}, {"approved", true}}).status / 100,
            2);
  const Json run = wait_run(id);

  EXPECT_EQ(run["state"], "completed") << run.dump(1);
  const Json requests = standin_.requests();
  // Two model calls: the one that asked for the command and the one after it ran.
  ASSERT_EQ(requests.size(), 2u);
  const Json messages = requests[1]["body"]["messages"];
  // The steer text must arrive as the last user message of the call after the tool, not before the
  // tool ran.
  EXPECT_EQ(messages.back()["role"], "user");
  EXPECT_EQ(messages.back()["content"], "Make it blue instead");
  bool logged = false;
  // logged stays true once any text event matches the steer as logged for the user.
  for (const auto& text : of_kind(run, "text"))
    logged = logged || text["text"] == "**You:** Make it blue instead";
  EXPECT_TRUE(logged) << run.dump(1);
}

}  // namespace
}  // namespace tessary::agent::runs
