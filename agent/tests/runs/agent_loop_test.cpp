// The built-in agent driven directly, with the scripted model stand-in as its provider and the run's
// channel kept in memory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "memory/memory.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::request_messages;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

// The kinds without the deltas, which come in any number.
std::vector<std::string> steps(const MemoryChannel& channel) {
  std::vector<std::string> kinds;
  for (const auto& kind : channel.kinds()) {
    if (kind != "text_delta" && kind != "thinking_delta") kinds.push_back(kind);
  }
  return kinds;
}

std::string all_events_text(const MemoryChannel& channel) {
  std::string text;
  for (const Json& event : channel.events()) text += event.dump() + "\n";
  return text;
}

class AgentLoop : public ::testing::Test {
 protected:
  TempDir temp;
  ModelStandin standin;
  RunProject project = loop_testing::make_project(temp.path());
  RunRequest request = loop_testing::standin_request(standin);
  MemoryChannel channel;

  EngineOutcome run() { return run_engine(request, project, channel); }
};

TEST_F(AgentLoop, WritesAndEditsFilesAndLogsEveryStepInOrder) {
  standin.play(
      {{"turns",
        {{{"chunks",
           {{{"reasoning", "A cube needs a mesh."}},
            {{"text", "Adding a cube."}},
            {{"tool_call",
              {{"id", "w1"},
               {"name", "write_file"},
               {"arguments", Json{{"file_path", "src/Cube.jsx"}, {"content", "red\n"}}.dump()}}}}}},
          {"usage",
           {{"input", 100}, {"output", 20}, {"cache_read", 50}, {"cache_write", 0}, {"cost", 0.002}}}},
         tool_turn("e1", "edit_file",
                   {{"file_path", "./src/App.jsx"},
                    {"old_string", "return null"},
                    {"new_string", "return <Cube />"}}),
         text_turn("The cube is in.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  // Usage arrives with the end of the stream, before the finished message is logged.
  EXPECT_EQ(steps(channel),
            (std::vector<std::string>{"session", "context", "usage", "text", "tool_call", "fragment_update",
                                      "tool_result", "tool_call", "fragment_update", "tool_result", "text",
                                      "completion"}));
  const auto session = channel.of_kind("session").at(0);
  EXPECT_EQ(session["engine"], "pi");
  EXPECT_EQ(session["model"], "standin-large");
  EXPECT_EQ(session["tools"],
            Json({"read_file", "write_file", "edit_file", "list_files", "search_files", "run_command"}));
  EXPECT_EQ(channel.of_kind("thinking_delta").at(0)["delta"], "A cube needs a mesh.");

  const auto updates = channel.of_kind("fragment_update");
  EXPECT_EQ(updates[0]["filePath"], "src/Cube.jsx");
  EXPECT_EQ(updates[0]["code"], "red\n");
  EXPECT_TRUE(updates[0]["before"].is_null());
  EXPECT_EQ(updates[1]["filePath"], "src/App.jsx");
  EXPECT_EQ(updates[1]["before"], "export default function App() {\n  return null\n}\n");
  EXPECT_EQ(updates[1]["code"], "export default function App() {\n  return <Cube />\n}\n");
  EXPECT_EQ(read_text(project.folder / "src/Cube.jsx"), "red\n");
  EXPECT_EQ(read_text(project.folder / "src/App.jsx"),
            "export default function App() {\n  return <Cube />\n}\n");

  const auto call = channel.of_kind("tool_call").at(0);
  EXPECT_EQ(call["toolCallId"], "w1");
  EXPECT_EQ(call["args"]["file_path"], "src/Cube.jsx");
  const auto result = channel.of_kind("tool_result").at(1);
  EXPECT_EQ(result["toolCallId"], "e1");
  EXPECT_EQ(result["name"], "edit_file");
  EXPECT_EQ(result["isError"], false);

  const auto usage = channel.of_kind("usage").at(0);
  EXPECT_EQ(usage["usage"]["input"], 100);
  EXPECT_EQ(usage["usage"]["output"], 20);
  EXPECT_EQ(usage["usage"]["cacheRead"], 50);
  EXPECT_DOUBLE_EQ(usage["usage"]["costUsd"].get<double>(), 0.002);
  const auto completion = channel.of_kind("completion").at(0);
  EXPECT_EQ(completion["status"], "success");
  EXPECT_EQ(completion["summary"], "The cube is in.");

  // The model got the tool results back, tied to their calls.
  const Json second = request_messages(standin.requests(), 1);
  EXPECT_EQ(second.back()["role"], "tool");
  EXPECT_EQ(second.back()["tool_call_id"], "w1");
  EXPECT_NE(all_events_text(channel).find("standin-large"), std::string::npos);
  EXPECT_EQ(all_events_text(channel).find("sk-standin-secret-key"), std::string::npos);
}

TEST_F(AgentLoop, RunsTheSameOnAnthropicsOwnApi) {
  request.provider = ProviderChoice{"anthropic", "claude-sonnet-5", "sk-ant-secret", standin.base_url()};
  request.thinking = llm::ReasoningLevel::high;
  standin.play(
      {{"turns",
        {{{"chunks",
           {{{"reasoning", "Plan the cube."}},
            {{"tool_call",
              {{"id", "toolu_1"},
               {"name", "write_file"},
               {"arguments", Json{{"file_path", "src/Cube.jsx"}, {"content", "cube\n"}}.dump()}}}}}}},
         text_turn("Done.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(read_text(project.folder / "src/Cube.jsx"), "cube\n");
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "success");
  const Json requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/v1/messages");
  EXPECT_EQ(requests[1]["headers"]["x-api-key"], "sk-ant-secret");
  // The tool result goes back as a user turn after the signed thinking and the tool use.
  const Json messages = requests[1]["body"]["messages"];
  EXPECT_EQ(messages.back()["role"], "user");
  EXPECT_EQ(messages.back()["content"][0]["type"], "tool_result");
  EXPECT_EQ(messages.back()["content"][0]["tool_use_id"], "toolu_1");
  EXPECT_EQ(all_events_text(channel).find("sk-ant-secret"), std::string::npos);
}

TEST_F(AgentLoop, EditThatDoesNotMatchExactlyOnceTellsTheModelWhyAndChangesNothing) {
  std::ofstream(project.folder / "twice.txt") << "cube\ncube\n";
  standin.play({{"turns",
                 {tool_turn("e1", "edit_file",
                            {{"file_path", "twice.txt"}, {"old_string", "cube"}, {"new_string", "ball"}}),
                  tool_turn("e2", "edit_file",
                            {{"file_path", "twice.txt"}, {"old_string", "cone"}, {"new_string", "ball"}}),
                  tool_turn("e3", "edit_file",
                            {{"file_path", "missing.txt"}, {"old_string", "a"}, {"new_string", "b"}}),
                  text_turn("Could not.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto results = channel.of_kind("tool_result");
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) EXPECT_EQ(result["isError"], true) << result;
  const Json requests = standin.requests();
  EXPECT_NE(request_messages(requests, 1).back()["content"].get<std::string>().find("occurs 2 times"),
            std::string::npos);
  EXPECT_NE(request_messages(requests, 2).back()["content"].get<std::string>().find("was not found"),
            std::string::npos);
  EXPECT_NE(request_messages(requests, 3).back()["content"].get<std::string>().find("does not exist"),
            std::string::npos);
  EXPECT_TRUE(channel.of_kind("fragment_update").empty());
  EXPECT_EQ(read_text(project.folder / "twice.txt"), "cube\ncube\n");
}

// A path that leads out of the project fails the tool call and touches nothing.
TEST_F(AgentLoop, PathsOutsideTheProjectAreRefused) {
  const fs::path outside = temp.path() / "outside.txt";
  std::ofstream(outside) << "keep\n";
  fs::create_directory_symlink(temp.path(), project.folder / "escape");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"write_file", {{"file_path", "../outside.txt"}, {"content", "owned"}}},
      {"write_file", {{"file_path", outside.string()}, {"content", "owned"}}},
      {"write_file", {{"file_path", "escape/outside.txt"}, {"content", "owned"}}},
      {"edit_file", {{"file_path", "escape/outside.txt"}, {"old_string", "keep"}, {"new_string", "owned"}}},
      {"read_file", {{"file_path", "/etc/passwd"}}},
      {"read_file", {{"file_path", "escape/outside.txt"}}},
      {"list_files", {{"path", "../"}}},
      {"search_files", {{"pattern", "keep"}, {"path", "escape"}}},
      {"write_file", {{"file_path", ".git/config"}, {"content", "owned"}}},
  };
  Json turns = Json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    turns.push_back(tool_turn("c" + std::to_string(i), calls[i].first, calls[i].second));
  }
  turns.push_back(text_turn("Done."));
  standin.play({{"turns", turns}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto results = channel.of_kind("tool_result");
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(results[i]["isError"], true) << calls[i].first << " " << calls[i].second << " → " << results[i];
  }
  EXPECT_EQ(read_text(outside), "keep\n");
  EXPECT_FALSE(fs::exists(project.folder / ".git"));
  EXPECT_TRUE(channel.of_kind("fragment_update").empty());
}

TEST_F(AgentLoop, ListsAndSearchesTheProjectWithoutInstalledPackages) {
  fs::create_directories(project.folder / "node_modules/three");
  std::ofstream(project.folder / "node_modules/three/index.js") << "export const Mesh = 1\n";
  std::ofstream(project.folder / "src/Ball.jsx") << "const radius = 2\n// a Mesh of the ball\n";
  standin.play(
      {{"turns",
        {tool_turn("l1", "list_files", Json::object()),
         tool_turn("s1", "search_files", {{"pattern", "Mesh|radius"}}),
         tool_turn("s2", "search_files", {{"pattern", "Mesh("}, {"path", "src"}}), text_turn("Looked.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const Json requests = standin.requests();
  const std::string listing = request_messages(requests, 1).back()["content"];
  EXPECT_NE(listing.find("src/Ball.jsx"), std::string::npos) << listing;
  EXPECT_NE(listing.find("node_modules/ (not listed)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("node_modules/three"), std::string::npos) << listing;

  const std::string matches = request_messages(requests, 2).back()["content"];
  EXPECT_NE(matches.find("src/Ball.jsx:1: const radius = 2"), std::string::npos) << matches;
  EXPECT_NE(matches.find("src/Ball.jsx:2: // a Mesh of the ball"), std::string::npos) << matches;
  EXPECT_EQ(matches.find("node_modules"), std::string::npos) << matches;

  // "Mesh(" is no valid regular expression: it is searched as it is written, and the answer says so.
  const std::string literal = request_messages(requests, 3).back()["content"];
  EXPECT_NE(literal.find("plain text"), std::string::npos) << literal;
  EXPECT_NE(literal.find("no matches"), std::string::npos) << literal;
}

struct ApprovalCase {
  const char* name;
  std::string command;
  bool asks;
  bool allow;
  bool file_made;
};

class AgentApproval : public AgentLoop, public ::testing::WithParamInterface<ApprovalCase> {};

TEST_P(AgentApproval, CommandsThatDoMoreThanLookWaitForTheUser) {
  const ApprovalCase& c = GetParam();
  standin.play({{"turns", {tool_turn("r1", "run_command", {{"command", c.command}}), text_turn("Ok.")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.answer(event["toolCallId"], c.allow);
  });

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto asked = channel.of_kind("approval_required");
  ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
  EXPECT_EQ(fs::exists(project.folder / "made.txt"), c.file_made);
  const std::string answer = request_messages(standin.requests(), 1).back()["content"];
  if (!c.asks) return;

  EXPECT_EQ(asked[0]["toolCallId"], "r1");
  EXPECT_EQ(asked[0]["name"], "run_command");
  EXPECT_EQ(asked[0]["preview"].get<std::string>().rfind("$ " + c.command, 0), 0u) << asked[0];
  EXPECT_FALSE(asked[0]["risk"].get<std::string>().empty());
  const auto resolved = channel.of_kind("approval_resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0]["approved"], c.allow);
  const auto guardrails = channel.of_kind("guardrail");
  const auto result = channel.of_kind("tool_result").at(0);
  if (c.allow) {
    EXPECT_TRUE(guardrails.empty());
    EXPECT_EQ(result["isError"], false) << result;
  } else {
    ASSERT_EQ(guardrails.size(), 1u);
    EXPECT_EQ(guardrails[0]["kind"], "permission_denied");
    EXPECT_NE(guardrails[0]["detail"].get<std::string>().find(c.command), std::string::npos);
    EXPECT_EQ(result["isError"], true);
    EXPECT_NE(answer.find("did not allow"), std::string::npos) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AgentApproval,
    ::testing::Values(ApprovalCase{"redirection_allowed", "echo made > made.txt", true, true, true},
                      ApprovalCase{"redirection_denied", "echo made > made.txt", true, false, false},
                      ApprovalCase{"touch_denied", "touch made.txt", true, false, false},
                      ApprovalCase{"listing_runs_at_once", "ls -la src", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentLoop, ProtectedFilesAskWithADiffBeforeTheyAreWritten) {
  std::ofstream(project.folder / "package.json")
      << "{\n  \"name\": \"scene\",\n  \"version\": \"0.1.0\"\n}\n";
  standin.play(
      {{"turns",
        {tool_turn("e1", "edit_file",
                   {{"file_path", "package.json"}, {"old_string", "0.1.0"}, {"new_string", "0.2.0"}}),
         text_turn("Bumped.")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.answer(event["toolCallId"], true);
  });

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto asked = channel.of_kind("approval_required");
  ASSERT_EQ(asked.size(), 1u);
  const std::string preview = asked[0]["preview"];
  EXPECT_EQ(preview.rfind("edit_file package.json\n⚠ ", 0), 0u) << preview;
  EXPECT_NE(preview.find("@@ -1,4 +1,4 @@\n {\n   \"name\": \"scene\",\n-  \"version\": \"0.1.0\"\n+  "
                         "\"version\": \"0.2.0\"\n }"),
            std::string::npos)
      << preview;
  EXPECT_EQ(steps(channel)[3], "approval_required");
  EXPECT_EQ(steps(channel)[5], "fragment_update");
  EXPECT_NE(read_text(project.folder / "package.json").find("0.2.0"), std::string::npos);
}

TEST_F(AgentLoop, SteeringReachesTheNextModelRequest) {
  standin.play({{"turns", {tool_turn("l1", "list_files", Json::object()), text_turn("Blue it is.")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "tool_call") channel.steer("Make it blue instead");
  });

  EXPECT_EQ(run(), EngineOutcome::completed);

  const Json second = request_messages(standin.requests(), 1);
  EXPECT_EQ(second.back()["role"], "user");
  EXPECT_EQ(second.back()["content"], "Make it blue instead");
  EXPECT_EQ(second[second.size() - 2]["role"], "tool");
}

TEST_F(AgentLoop, CancelStopsAStreamingModelCall) {
  standin.play({{"turns", {{{"chunks", {{{"text", "Thinking about the cube"}}}}, {"hang", true}}}}});
  auto outcome = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(channel.wait_for_kind("text_delta"));

  channel.cancel();

  EXPECT_EQ(outcome.get(), EngineOutcome::cancelled);
  EXPECT_TRUE(channel.of_kind("completion").empty());
  EXPECT_TRUE(channel.of_kind("error").empty());
}

TEST_F(AgentLoop, CancelKillsARunningCommandAndWhatItStarted) {
  // Were the command not killed, the run would sit out the sleep and the test its time limit.
  standin.play({{"turns",
                 {tool_turn("r1", "run_command", {{"command", "sleep 600 & echo $! > sleeper.pid; wait"}}),
                  text_turn("unreachable")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.answer(event["toolCallId"], true);
  });
  auto outcome = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(channel.wait_for_kind("approval_resolved"));
  while (!fs::exists(project.folder / "sleeper.pid") || read_text(project.folder / "sleeper.pid").empty()) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(testing::processes_working_in(project.folder).empty());

  channel.cancel();

  EXPECT_EQ(outcome.get(), EngineOutcome::cancelled);
  // The kill is sent before the run returns; the sleeper may take a moment to be gone. Its id is one of the
  // sandbox, so it is found by the folder it works in (a zombie has none any more).
  EXPECT_TRUE(testing::wait_none_working_in(project.folder));
  EXPECT_TRUE(channel.of_kind("tool_result").empty());
}

TEST_F(AgentLoop, CancelWhileWaitingForApprovalEndsTheRun) {
  standin.play(
      {{"turns", {tool_turn("r1", "run_command", {{"command", "touch made.txt"}}), text_turn("x")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.cancel();
  });

  EXPECT_EQ(run(), EngineOutcome::cancelled);

  EXPECT_FALSE(fs::exists(project.folder / "made.txt"));
  EXPECT_TRUE(channel.of_kind("guardrail").empty());
}

struct BudgetCase {
  const char* name;
  Budget budget;
  bool stops;
};

class AgentBudget : public AgentLoop, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(AgentBudget, StopsOnceTheBudgetIsCrossed) {
  Json first = tool_turn("w1", "write_file", {{"file_path", "a.txt"}, {"content", "a"}});
  first["usage"] = {{"input", 900}, {"output", 200}, {"cache_read", 0}, {"cache_write", 0}, {"cost", 0.03}};
  standin.play({{"turns", {first, text_turn("Done.")}}});
  request.budget = GetParam().budget;

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto guardrails = channel.of_kind("guardrail");
  const auto completion = channel.of_kind("completion").at(0);
  if (!GetParam().stops) {
    EXPECT_TRUE(guardrails.empty());
    EXPECT_EQ(completion["status"], "success");
    EXPECT_TRUE(fs::exists(project.folder / "a.txt"));
    return;
  }
  ASSERT_EQ(guardrails.size(), 1u);
  EXPECT_EQ(guardrails[0]["kind"], "budget");
  EXPECT_EQ(guardrails[0]["action"], "stopped");
  EXPECT_EQ(completion["status"], "stopped");
  // The step that crossed it is not carried out.
  EXPECT_TRUE(channel.of_kind("tool_call").empty());
  EXPECT_FALSE(fs::exists(project.folder / "a.txt"));
  EXPECT_EQ(standin.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, AgentBudget,
                         ::testing::Values(BudgetCase{"cost", Budget{0.01, std::nullopt}, true},
                                           BudgetCase{"tokens", Budget{std::nullopt, 1000}, true},
                                           BudgetCase{"within", Budget{1.0, 100000}, false},
                                           BudgetCase{"none", Budget{}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentLoop, ProviderErrorFailsTheRunInTheUsersWordsWithoutTheKey) {
  standin.play({{"turns",
                 {{{"error",
                    {{"status", 401},
                     {"message", "Incorrect API key provided: sk-standin-secret-key"},
                     {"type", "authentication_error"}}}}}}});

  EXPECT_EQ(run(), EngineOutcome::failed);

  const auto errors = channel.of_kind("error");
  ASSERT_EQ(errors.size(), 1u);
  const std::string message = errors[0]["message"];
  EXPECT_NE(message.find("Incorrect API key provided"), std::string::npos) << message;
  EXPECT_EQ(all_events_text(channel).find("sk-standin-secret-key"), std::string::npos);
  EXPECT_TRUE(channel.of_kind("completion").empty());
}

TEST_F(AgentLoop, NoUsableProviderAsksForAnAccount) {
  const std::vector<std::optional<ProviderChoice>> choices = {
      std::nullopt,
      ProviderChoice{"openai", "gpt-5.4-mini", "", ""},
      ProviderChoice{"no-such-provider", "m", "sk-x", ""},
      ProviderChoice{"custom", "llama3.1", "", ""},
      ProviderChoice{"openai-codex", "gpt-5.5", "", ""},
  };
  for (const auto& choice : choices) {
    MemoryChannel fresh;
    request.provider = choice;
    EXPECT_EQ(run_engine(request, project, fresh), EngineOutcome::failed);
    const auto kinds = fresh.kinds();
    ASSERT_EQ(kinds, std::vector<std::string>{"error"}) << (choice ? choice->provider : "none");
    EXPECT_NE(fresh.of_kind("error")[0]["message"].get<std::string>().find("Settings → AI for the agent"),
              std::string::npos);
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AgentLoop, ContextHoldsTemplateInstructionsMemoryAndTheSelection) {
  project.template_id = "react-xr-developer";
  std::ofstream(project.folder / "README.md") << "# Scene\n\nNever load fonts from the internet.\n";
  fs::create_directories(project.folder / ".tessary/memory");
  fs::create_directories(temp.path() / "state/memory");
  project.state_dir = temp.path() / "state";
  MemoryStore(project.folder, ".tessary/memory", "project", "0.15.4")
      .add({{"kind", "convention"},
            {"title", "Cubes are red"},
            {"body", "Every cube is red."},
            {"pinned", true}});
  MemoryStore(project.state_dir, "memory", "user", "0.15.4")
      .add({{"kind", "preference"},
            {"title", "Short answers"},
            {"body", "Keep answers short."},
            {"provenance", "user_explicit"}});
  MemoryStore(project.state_dir, "memory", "user", "0.15.4")
      .add({{"kind", "fact"},
            {"title", "Unrelated gardening"},
            {"body", "Tomatoes."},
            {"provenance", "learned"}});
  request.selection = CodeSelection{"src/App.jsx", 2, 2, "  return null"};
  standin.play({{"turns", {text_turn("Fine.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto context = channel.of_kind("context").at(0);
  std::map<std::string, Json> pieces;
  for (const auto& piece : context["pieces"]) pieces[piece["id"]] = piece;
  ASSERT_TRUE(pieces.contains("system"));
  EXPECT_EQ(pieces["system"]["source"], "engine");
  EXPECT_EQ(pieces["template"]["source"], "template");
  EXPECT_NE(pieces["template"]["content"].get<std::string>().find("Never load fonts"), std::string::npos);
  EXPECT_NE(pieces["memory.project"]["content"].get<std::string>().find("Cubes are red"), std::string::npos);
  EXPECT_NE(pieces["memory.user"]["content"].get<std::string>().find("Short answers"), std::string::npos);
  EXPECT_EQ(pieces["memory.user"]["content"].get<std::string>().find("gardening"), std::string::npos);
  EXPECT_EQ(pieces["selection"]["source"], "user");
  EXPECT_EQ(pieces["selection"]["label"], "Selection · src/App.jsx:2");
  for (const auto& [id, piece] : pieces) {
    const auto content = piece["content"].get<std::string>();
    EXPECT_EQ(piece["tokens"], static_cast<long long>((content.size() + 3) / 4)) << id;
    EXPECT_FALSE(piece["reason"].get<std::string>().empty()) << id;
  }
  EXPECT_EQ(context["promptHash"].get<std::string>().size(), 32u);
  EXPECT_EQ(channel.of_kind("memory_recalled").at(0)["items"].size(), 2u);

  // What the transcript says the model received is what it got.
  const Json messages = request_messages(standin.requests(), 0);
  const std::string system = messages[0]["content"];
  EXPECT_NE(system.find("Never load fonts from the internet."), std::string::npos);
  EXPECT_NE(system.find("Every cube is red."), std::string::npos);
  EXPECT_NE(system.find("Keep answers short."), std::string::npos);
  const std::string prompt = messages[1]["content"];
  EXPECT_EQ(prompt.rfind("Add a red cube", 0), 0u);
  EXPECT_NE(prompt.find("src/App.jsx (lines 2):\n```\n  return null\n```"), std::string::npos) << prompt;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(AgentLoop, ChecksTheBuildAfterChangesAndLetsTheModelFixAFailure) {
  // npm keeps logs in the home folder.
  const ScopedEnv home("HOME", (temp.path() / "home").string());
  fs::create_directories(project.folder / "node_modules");
  std::ofstream(project.folder / "package.json")
      << R"({"name": "scene", "scripts": {"build": "node check.js"}})";
  std::ofstream(project.folder / "check.js")
      << "const state = require('fs').readFileSync('state.txt', 'utf8')\n"
         "if (state !== 'fixed') { console.error('the scene is ' + state); process.exit(1) }\n";
  standin.play({{"turns",
                 {tool_turn("w1", "write_file", {{"file_path", "state.txt"}, {"content", "broken"}}),
                  text_turn("Done."),
                  tool_turn("w2", "write_file", {{"file_path", "state.txt"}, {"content", "fixed"}}),
                  text_turn("Fixed it.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto checks = channel.of_kind("verification");
  ASSERT_EQ(checks.size(), 2u) << all_events_text(channel);
  EXPECT_EQ(checks[0]["pass"], false);
  EXPECT_EQ(checks[0]["kind"], "build");
  EXPECT_EQ(checks[0]["attempt"], 1);
  EXPECT_NE(checks[0]["summary"].get<std::string>().find("npm run build failed"), std::string::npos)
      << checks[0];
  EXPECT_NE(checks[0]["summary"].get<std::string>().find("the scene is broken"), std::string::npos)
      << checks[0];
  EXPECT_EQ(checks[0]["screenshot"], false);
  EXPECT_EQ(checks[0]["baseline"], false);
  EXPECT_EQ(checks[1]["pass"], true);
  EXPECT_EQ(checks[1]["attempt"], 2);
  EXPECT_EQ(checks[1]["summary"], "npm run build passed");
  const auto completion = channel.of_kind("completion").at(0);
  EXPECT_EQ(completion["status"], "success");
  EXPECT_EQ(completion["summary"], "Fixed it.");

  // The model saw the failure's output.
  const std::string told = request_messages(standin.requests(), 2).back()["content"];
  EXPECT_NE(told.find("the scene is broken"), std::string::npos) << told;
}

TEST_F(AgentLoop, RunsNoCheckWhenNothingChanged) {
  fs::create_directories(project.folder / "node_modules");
  std::ofstream(project.folder / "package.json") << R"({"name": "scene", "scripts": {"build": "exit 1"}})";
  standin.play(
      {{"turns", {tool_turn("r1", "read_file", {{"file_path", "package.json"}}), text_turn("Looks fine.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_TRUE(channel.of_kind("verification").empty());
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "success");
}

TEST_F(AgentLoop, StopsAfterTheStepLimit) {
  Json turns = Json::array();
  for (int i = 0; i < 60; ++i)
    turns.push_back(tool_turn("l" + std::to_string(i), "list_files", Json::object()));
  standin.play({{"turns", turns}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto guardrail = channel.of_kind("guardrail").at(0);
  EXPECT_EQ(guardrail["kind"], "step_limit");
  EXPECT_EQ(guardrail["action"], "stopped");
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "stopped");
  EXPECT_EQ(channel.of_kind("tool_call").size(), 50u);
}

}  // namespace
}  // namespace tessary::agent::runs
