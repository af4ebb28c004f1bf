// The built-in agent started through the real service, with the scripted model stand-in as provider.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::kPatience;

using Reply = testing::ReplyOf<Json>;

bool terminal(const Json& run) {
  const std::string state = run.value("state", "");
  return state == "completed" || state == "failed" || state == "cancelled";
}

class AgentRunHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // A template without dependencies: its install needs no registry.
    fs::create_directories(templates_ / "plain-developer" / "src");
    std::ofstream(templates_ / "plain-developer" / "package.json")
        << R"({"name":"plain","version":"1.0.0","private":true})";
    std::ofstream(templates_ / "plain-developer" / "src" / "App.jsx")
        << "export default function App() {\n  return null\n}\n";
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    ASSERT_NO_FATAL_FAILURE(ServiceFixture::start());

    const auto created = create_project("Cube Garden", "plain-developer");
    ASSERT_TRUE(created.contains("id") && created.contains("path")) << created;
    project_ = created["id"];
    folder_ = created["path"].get<std::string>();
    ASSERT_TRUE(
        wait_until([&] { return call("GET", "/projects/" + project_).body.value("install", "") == "done"; }));
  }

  Reply call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return testing::reply_of<Json>(send(method, path, body.dump()));
  }

  static bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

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
    EXPECT_TRUE(created.status / 100 == 2) << created.status << " " << created.body;
    return created.body.value("runId", "");
  }

  // The run's events once `ready` holds for the run (by default: once it has ended).
  Json wait_run(const std::string& id, const std::function<bool(const Json&)>& ready = terminal) {
    Json run;
    EXPECT_TRUE(wait_until([&] {
      run = call("GET", "/runs/" + id).body;
      return ready(run);
    })) << run.dump(1);
    return run;
  }

  static std::vector<Json> of_kind(const Json& run, const std::string& type) {
    std::vector<Json> found;
    for (const Json& entry : run["events"]) {
      if (entry["event"].value("type", "") == type) found.push_back(entry["event"]);
    }
    return found;
  }

  ModelStandin standin_;
  std::string project_;
  fs::path folder_;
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
  const auto updates = of_kind(run, "fragment_update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["filePath"], "src/Cube.jsx");
  EXPECT_TRUE(updates[0]["before"].is_null());
  EXPECT_EQ(updates[1]["before"], "export default function App() {\n  return null\n}\n");
  EXPECT_EQ(read_text(folder_ / "src/Cube.jsx"), "red\n");
  EXPECT_EQ(read_text(folder_ / "src/App.jsx"), "export default function App() {\n  return <Cube />\n}\n");
  EXPECT_EQ(of_kind(run, "completion").at(0)["status"], "success");
  EXPECT_EQ(run.dump().find("sk-http-secret"), std::string::npos);
  // The agent says who it is and what it got before its first step.
  EXPECT_EQ(of_kind(run, "session").at(0)["model"], "standin-large");
  EXPECT_FALSE(of_kind(run, "context").at(0)["pieces"].empty());
}

TEST_F(AgentRunHttp, ACommandWaitsForTheUsersAnswer) {
  for (const bool allow : {true, false}) {
    fs::remove(folder_ / "made.txt");
    standin_.play(
        {{"turns", {tool_turn("r1", "run_command", {{"command", "touch made.txt"}}), text_turn("Ok.")}}});
    const std::string id = start(allow ? "Make the file" : "Try to make the file");

    const Json waiting = wait_run(
        id, [](const Json& run) { return terminal(run) || !of_kind(run, "approval_required").empty(); });
    const auto asked = of_kind(waiting, "approval_required");
    ASSERT_EQ(asked.size(), 1u) << waiting.dump(1);
    EXPECT_EQ(asked[0]["risk"], "medium");
    EXPECT_EQ(asked[0]["preview"].get<std::string>().rfind("$ touch made.txt", 0), 0u);
    EXPECT_FALSE(fs::exists(folder_ / "made.txt"));

    EXPECT_EQ(
        call("POST", "/runs/" + id + "/approve", {{"toolCallId", "r1"}, {"approved", allow}}).status / 100,
        2);
    const Json run = wait_run(id);

    EXPECT_EQ(run["state"], "completed") << run.dump(1);
    EXPECT_EQ(fs::exists(folder_ / "made.txt"), allow);
    EXPECT_EQ(of_kind(run, "approval_resolved").at(0)["approved"], allow);
    EXPECT_EQ(of_kind(run, "guardrail").size(), allow ? 0u : 1u);
  }
}

TEST_F(AgentRunHttp, SteeringReachesTheModelAtItsNextStep) {
  standin_.play(
      {{"turns", {tool_turn("r1", "run_command", {{"command", "touch made.txt"}}), text_turn("Blue.")}}});
  const std::string id = start("Make a cube");
  wait_run(id, [](const Json& run) { return terminal(run) || !of_kind(run, "approval_required").empty(); });

  EXPECT_EQ(call("POST", "/runs/" + id + "/steer", {{"text", "Make it blue instead"}}).status / 100, 2);
  EXPECT_EQ(call("POST", "/runs/" + id + "/approve", {{"toolCallId", "r1"}, {"approved", true}}).status / 100,
            2);
  const Json run = wait_run(id);

  EXPECT_EQ(run["state"], "completed") << run.dump(1);
  const Json requests = standin_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json messages = requests[1]["body"]["messages"];
  EXPECT_EQ(messages.back()["role"], "user");
  EXPECT_EQ(messages.back()["content"], "Make it blue instead");
  bool logged = false;
  for (const auto& text : of_kind(run, "text"))
    logged = logged || text["text"] == "**You:** Make it blue instead";
  EXPECT_TRUE(logged) << run.dump(1);
}

}  // namespace
}  // namespace tessary::agent::runs
