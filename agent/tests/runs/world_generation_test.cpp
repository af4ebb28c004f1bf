// Generated worlds in the built-in agent, against the real hosted stand-in running a small fixture generator:
// the tool offered only with the signed-in user's token, the world arriving whole in public/worlds under a
// free name, every failure told to the model with nothing left behind, and a whole run through the service
// that ends with the world in the project's worlds list.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "agent_loop_support.hpp"
#include "media/worlds.hpp"
#include "refusing_port.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::request_messages;
using loop_testing::StandinProcess;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

const std::string kFixtureGenerator =
    std::string(TESSARY_SOURCE_ROOT) + "/standins/hosted/tests/fixtures/fake-make-world.mjs";

// The hosted stand-in with the fixture generator, each in a data folder of its own.
class HostedWorldsStandin {
 public:
  // Members are built in declaration order, and data_ is declared before process_, so the folder
  // exists when its path reaches arguments(). `more` adds flags such as a shorter generator
  // timeout.
  explicit HostedWorldsStandin(std::vector<std::string> more = {})
      : process_(TESSARY_HOSTED_STANDIN, "hosted", arguments(data_.path(), std::move(more))) {}

  std::string address() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

  // The access token of a real session for `email`.
  std::string sign_in(const std::string& email) const {
    httplib::Client client("127.0.0.1", process_.port());
    const auto reply = client.Post("/standin/session", Json{{"email", email}}.dump(), "application/json");
    if (!reply || reply->status != 200) throw std::runtime_error("the hosted stand-in gave no session");
    return Json::parse(reply->body).at("access_token").get<std::string>();
  }

 private:
  static std::vector<std::string> arguments(const fs::path& data, std::vector<std::string> more) {
    std::vector<std::string> all = {"--port", "0", "--data", data.string(), "--worldgen", kFixtureGenerator};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  TempDir data_;
  StandinProcess process_;
};

// What is in public/worlds, hidden folders included.
std::vector<std::string> worlds_folder(const fs::path& project) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload makes a missing public/worlds give an empty list instead of throwing;
  // the loop also stops at the first iteration error.
  for (fs::directory_iterator it(project / "public/worlds", error), end; !error && it != end; ++it) {
    names.push_back(it->path().filename().string());
  }
  // Sorted so expectations do not depend on directory order. A hidden ".name" entry sorts ahead of
  // lowercase and digit names.
  std::sort(names.begin(), names.end());
  return names;
}

class WorldTool : public ::testing::Test {
 protected:
  WorldTool() {
    settings.hosted_url = hosted.address();
    request.worlds = WorldsChoice{.access_token = hosted.sign_in("maker@example.org")};
  }

  // Uses the fixture's channel. Tests that need the events of one run alone call run_engine with a
  // fresh channel instead.
  EngineOutcome run() { return run_engine(request, project, channel, settings); }
  // The content of the one tool result of the call `id`.
  Json result_of(const std::string& id) {
    // Returns the first matching result. If none is found, the failure is non-fatal and an empty
    // object is returned, so later field reads fail in the caller's expectations.
    for (const Json& result : channel.of_kind("tool_result")) {
      if (result["toolCallId"] == id) return result;
    }
    ADD_FAILURE() << "no result for " << id;
    return Json::object();
  }

  TempDir temp;
  ModelStandin standin;
  HostedWorldsStandin hosted;
  RunProject project = loop_testing::make_project(temp.path());
  RunRequest request = loop_testing::standin_request(standin, "Put me in a cafe");
  EngineSettings settings;
  MemoryChannel channel;
};

TEST_F(WorldTool, AddsTheWorldWholeUnderAFreeNameAndTellsTheModelItsDescription) {
  // An own world already has the name asked for.
  fs::create_directories(project.folder / "public/worlds/cafe");
  // Marked own, so the list must report this world as the user's and the tool must pick a
  // different name.
  std::ofstream(project.folder / "public/worlds/cafe/world.json") << R"({"own": true, "file": "cafe.spz"})";
  standin.play(
      {{"turns",
        {tool_turn("g1", "generate_world", {{"prompt", "a cozy cafe with a long bar"}, {"name", "Cafe"}}),
         tool_turn("g2", "generate_world", {{"prompt", "a quiet library"}}), text_turn("Two worlds.")}}});

  ASSERT_EQ(run(), EngineOutcome::completed) << ::testing::PrintToString(channel.kinds());

  // "Cafe" lowers to "cafe", which is taken, so it becomes "cafe-2". The call without a name gets
  // a name made from its prompt, "a quiet library" turning into "a-quiet-library".
  EXPECT_EQ(worlds_folder(project.folder), (std::vector<std::string>{"a-quiet-library", "cafe", "cafe-2"}));
  const fs::path cafe = project.folder / "public/worlds/cafe-2";
  for (const char* file : {"world.spz", "collider.glb", "world.json"})
    EXPECT_TRUE(fs::exists(cafe / file)) << file;
  // The tool writes its own description: not own, the prompt it was made from, and the splat under
  // its fixed file name.
  const Json description = Json::parse(read_text(cafe / "world.json"));
  EXPECT_EQ(description["own"], false);
  EXPECT_EQ(description["prompt"], "a cozy cafe with a long bar");
  EXPECT_EQ(description["file"], "world.spz");

  // The list comes back in name order (a-quiet-library, cafe, cafe-2), so index 1 is the user's
  // own world and index 2 is the generated one.
  const std::vector<World> worlds = list_worlds(PathGuard(project.folder));
  ASSERT_EQ(worlds.size(), 3u);
  EXPECT_EQ(worlds[1].name, "cafe");
  EXPECT_TRUE(worlds[1].own);
  EXPECT_EQ(worlds[2].name, "cafe-2");
  EXPECT_FALSE(worlds[2].own);
  EXPECT_TRUE(worlds[2].collider);
  EXPECT_EQ(worlds[2].prompt, "a cozy cafe with a long bar");

  // The model learns the name, the files and the description, so it can switch the app to the world.
  const Json made = result_of("g1");
  EXPECT_FALSE(made["isError"].get<bool>()) << made.dump();
  // Request 1 is the model's second request, the first to carry g1's result. It is searched as
  // dumped JSON, so quotes inside the result text appear escaped, which is why the needles below
  // contain \".
  const std::string told = request_messages(standin.requests(), 1).dump();
  for (const std::string said :
       {"Made the world \\\"cafe-2\\\"", "public/worlds/cafe-2/world.spz (4096 bytes)",
        "public/worlds/cafe-2/collider.glb", "\\\"spawn\\\""}) {
    EXPECT_NE(told.find(said), std::string::npos) << said << " in " << told;
  }
  // The project's files learn of each world through its description, a new file.
  const auto updates = channel.of_kind("fragment_update");
  // One update per world, in call order, and only for world.json; a null "before" marks each as a
  // new file.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["filePath"], "public/worlds/cafe-2/world.json");
  EXPECT_TRUE(updates[0]["before"].is_null());
  EXPECT_EQ(Json::parse(updates[0]["code"].get<std::string>()), description);
  EXPECT_EQ(updates[1]["filePath"], "public/worlds/a-quiet-library/world.json");
  // The token never reaches the run's events.
  for (const Json& event : channel.events()) {
    // The access token must appear in no event at all, including tool results and updates.
    EXPECT_EQ(event.dump().find(request.worlds->access_token), std::string::npos) << event.dump();
  }
}

TEST_F(WorldTool, TellsTheModelWhyAWorldCouldNotBeMadeAndLeavesNothingBehind) {
  // Used as the hosted address for the case where no service answers.
  testing::RefusingPort refusing;
  // Only the generator that never ends meets this limit, however busy the machine is.
  HostedWorldsStandin impatient({"--worldgen-timeout", "1"});
  struct Case {
    const char* what;
    std::string prompt;
    std::string token;   // empty: the signed-in user's
    std::string hosted;  // empty: the stand-in
    const char* says;
  };
  // The prompts are what lead the fixture generator into each failure, as the case names and
  // expected messages pair them.
  const std::vector<Case> cases = {
      {"a token the service does not take", "a hall", "not-a-token", "", "sign in to their Tessary account"},
      {"the generator fails", "explode the hall", "", "",
       "The world generator failed: the room would not fit"},
      {"the generator takes too long", "a hall forever", impatient.sign_in("maker@example.org"),
       impatient.address(), "longer than 1 seconds"},
      {"the generator makes nothing", "nothing at all", "", "", "no usable world"},
      {"the hosted service is not there", "a hall", "", refusing.address(), "The world could not be made"},
  };
  // The signed-in token is kept so cases with an empty token can restore it after the bad-token
  // case.
  const std::string token = request.worlds->access_token;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh channel per case, so the single-result and no-update checks see only this run.
    MemoryChannel fresh;
    // Both token and address are set in every case, so neither carries over from the previous
    // case.
    request.worlds->access_token = c.token.empty() ? token : c.token;
    settings.hosted_url = c.hosted.empty() ? hosted.address() : c.hosted;
    standin.play(
        {{"turns", {tool_turn("g1", "generate_world", {{"prompt", c.prompt}}), text_turn("No world.")}}});
    ASSERT_EQ(run_engine(request, project, fresh, settings), EngineOutcome::completed);
    const auto results = fresh.of_kind("tool_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0]["isError"].get<bool>());
    const std::string told = request_messages(standin.requests(), 1).dump();
    EXPECT_NE(told.find(c.says), std::string::npos) << told;
    // worlds_folder lists hidden entries too, so this also proves no half-arrived folder was left
    // behind.
    EXPECT_TRUE(worlds_folder(project.folder).empty())
        << ::testing::PrintToString(worlds_folder(project.folder));
    EXPECT_TRUE(fresh.of_kind("fragment_update").empty());
  }
}

TEST_F(WorldTool, WithoutTheUsersTokenTheToolIsNotOfferedAndAsksForASignIn) {
  // Without worlds there is no token. The model is still scripted to call the tool, to show what
  // it is told when it does.
  request.worlds.reset();
  standin.play({{"turns", {tool_turn("g1", "generate_world", {{"prompt", "a hall"}}), text_turn("Ok.")}}});

  ASSERT_EQ(run(), EngineOutcome::completed);

  // The tool is absent from the session's list, and its name appears nowhere in the first model
  // request.
  const Json tools = channel.of_kind("session").at(0)["tools"];
  EXPECT_EQ(std::find(tools.begin(), tools.end(), "generate_world"), tools.end()) << tools.dump();
  EXPECT_EQ(standin.requests().at(0).dump().find("generate_world"), std::string::npos);
  const Json result = result_of("g1");
  EXPECT_TRUE(result["isError"].get<bool>());
  EXPECT_NE(request_messages(standin.requests(), 1).dump().find("Ask them to sign in"), std::string::npos);
  EXPECT_TRUE(worlds_folder(project.folder).empty());
}

TEST_F(WorldTool, WithTheTokenTheModelIsOfferedTheTool) {
  standin.play({{"turns", {text_turn("Nothing to do.")}}});
  ASSERT_EQ(run(), EngineOutcome::completed);
  const Json tools = channel.of_kind("session").at(0)["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "generate_world"), tools.end()) << tools.dump();
  EXPECT_NE(standin.requests().at(0).dump().find("generate_world"), std::string::npos);
}

// A world still arriving is in a hidden folder beside the others; the list shows it only once it is in place.
TEST(WorldsList, LeavesOutAWorldStillArriving) {
  TempDir temp;
  // The description inside is valid. Only the folder name, which starts with a dot, keeps this
  // world out of the list.
  fs::create_directories(temp.path() / "public/worlds/.cafe.incoming-1a2b/");
  std::ofstream(temp.path() / "public/worlds/.cafe.incoming-1a2b/world.json")
      << R"({"own": false, "file": "w.spz"})";
  fs::create_directories(temp.path() / "public/worlds/beach");
  std::ofstream(temp.path() / "public/worlds/beach/world.json") << R"({"own": false, "file": "w.spz"})";
  const std::vector<World> worlds = list_worlds(PathGuard(temp.path()));
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].name, "beach");
}

// A whole run through the service: the request carries the token as the client sends it while signed in.
class WorldRunHttp : public loop_testing::ProjectService {
 protected:
  // The service learns the hosted address from its environment, so it must be set in env_ before
  // start() launches it.
  void SetUp() override {
    add_plain_template();
    env_["TESSARY_HOSTED_URL"] = hosted_.address();
    ASSERT_NO_FATAL_FAILURE(ServiceFixture::start());
    ASSERT_NO_FATAL_FAILURE(open_project());
  }

  // Built before SetUp runs, so its address is ready to go into the environment.
  HostedWorldsStandin hosted_;
  ModelStandin standin_;
};

TEST_F(WorldRunHttp, ARunThatMakesAWorldEndsWithItListedAsGenerated) {
  standin_.play({{"turns",
                  {tool_turn("g1", "generate_world", {{"prompt", "a sunny greenhouse with plant shelves"}}),
                   text_turn("The greenhouse is in public/worlds.")}}});
  const std::string token = hosted_.sign_in("runner@example.org");
  const Reply created = call("POST", "/runs",
                             Json{{"prompt", "Make me a greenhouse to walk in"},
                                  {"projectId", project_},
                                  {"engine", "pi"},
                                  {"provider",
                                   {{"provider", "custom"},
                                    {"modelId", "standin-large"},
                                    {"apiKey", "sk-x"},
                                    {"baseUrl", standin_.base_url()}}},
                                  {"budget", Json::object()},
                                  {"thinking", "low"},
                                  {"worlds", {{"accessToken", token}}}});
  ASSERT_EQ(created.status / 100, 2) << created.body;
  const Json run = wait_run(created.body.value("runId", ""));
  EXPECT_EQ(run["state"], "completed") << run.dump(1);
  // The token must not appear anywhere in the stored run record.
  EXPECT_EQ(run.dump().find(token), std::string::npos);
  const auto updates = of_kind(run, "fragment_update");
  ASSERT_EQ(updates.size(), 1u);
  // No name was given, so the folder name comes from the prompt.
  EXPECT_EQ(updates[0]["filePath"], "public/worlds/a-sunny-greenhouse-with-plant-shelves/world.json");

  const Reply listed = call("GET", "/projects/" + project_ + "/worlds");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.body["worlds"].size(), 1u) << listed.body;
  const Json world = listed.body["worlds"][0];
  EXPECT_EQ(world["name"], "a-sunny-greenhouse-with-plant-shelves");
  EXPECT_EQ(world["own"], false);
  EXPECT_EQ(world["collider"], true);
  EXPECT_EQ(world["prompt"], "a sunny greenhouse with plant shelves");
  // Must exceed the 4096 bytes the splat alone was reported at in the first test.
  EXPECT_GT(world["bytes"].get<long long>(), 4096);
  // The project's files name the whole world, splat included.
  const Reply files = call("GET", "/projects/" + project_ + "/files");
  EXPECT_NE(files.body.dump().find("a-sunny-greenhouse-with-plant-shelves/world.spz"), std::string::npos)
      << files.body.dump();
}

}  // namespace
}  // namespace tessary::agent::runs
