// World generation through HTTP: a signed-in account's prompt run through the world generator (a small
// fixture generator that misbehaves on cue, and the real one when the source tree has it), the files served
// back to that account only, and every way a generation can go wrong answered with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

namespace fs = std::filesystem;

// Paths of the two generators under the source root: the fixture that the tests steer through
// their prompts, and the script the last test uses only when it exists.
const std::string kFixtureGenerator =
    std::string(TESSARY_SOURCE_ROOT) + "/standins/hosted/tests/fixtures/fake-make-world.mjs";
const std::string kRealGenerator = std::string(TESSARY_SOURCE_ROOT) + "/tools/worlds/make-world.mjs";

// Collects the `name` of each entry of a reply's `files` array into a set, so file lists compare
// without regard to order.
std::set<std::string> names_of(const Json& files) {
  std::set<std::string> names;
  for (const Json& file : files) names.insert(file["name"].get<std::string>());
  return names;
}

// The world's file `name` as its maker downloads it.
std::string file_of(Standin& standin, const Json& world, const std::string& name, const std::string& token) {
  const Reply reply = standin.get("/api/worlds/" + world["id"].get<std::string>() + "/files/" + name, token);
  EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
  return reply.body;
}

// Polls every 10 ms, at most 3000 times (about 30 seconds), then answers whether the path exists,
// so a path that never appears fails the caller's assertion instead of hanging it.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 3000 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

TEST(HostedWorlds, MakesAWorldFromAPromptAndServesItsFilesToItsMakerOnly) {
  Standin standin({"--worldgen", kFixtureGenerator});
  const Session maker = standin.sign_in("maker@example.org");
  const Session other = standin.sign_in("other@example.org");

  // The prompt is sent with spaces around it and comes back trimmed. name_for builds the name from
  // the trimmed prompt: the two bytes of "é" are not ASCII letters, so they act as a separator,
  // giving "caf" and then a dash.
  const Reply made =
      standin.post("/api/worlds", {{"prompt", "  A cozy café with a long bar  "}}, maker.access_token);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["prompt"], "A cozy café with a long bar");
  EXPECT_EQ(made.json["name"], "a-cozy-caf-with-a-long-bar");
  EXPECT_EQ(names_of(made.json["files"]), (std::set<std::string>{"collider.glb", "world.json", "world.spz"}));
  for (const Json& file : made.json["files"]) {
    const std::string name = file["name"];
    EXPECT_EQ(file["url"],
              standin.base() + "/api/worlds/" + made.json["id"].get<std::string>() + "/files/" + name);
    // The size the listing reports, read from the file on disk, must equal the length of what a
    // download of that file returns.
    EXPECT_EQ(file["bytes"].get<std::size_t>(), file_of(standin, made.json, name, maker.access_token).size())
        << name;
  }
  const Json world = Json::parse(file_of(standin, made.json, "world.json", maker.access_token));
  EXPECT_EQ(world["prompt"], "A cozy café with a long bar");
  EXPECT_EQ(world["file"], "world.spz");

  // The same prompt makes the same world again (the seed comes from the prompt), under a new id.
  const Reply again =
      standin.post("/api/worlds", {{"prompt", "A cozy café with a long bar"}}, maker.access_token);
  ASSERT_EQ(again.status, 201) << again.body;
  EXPECT_NE(again.json["id"], made.json["id"]);
  // Both prompts trim to the same text, so seed_for gives the same seed, and the test expects
  // byte-identical splats in two different world folders.
  EXPECT_EQ(file_of(standin, again.json, "world.spz", maker.access_token),
            file_of(standin, made.json, "world.spz", maker.access_token));

  const std::string path = "/api/worlds/" + made.json["id"].get<std::string>() + "/files/world.spz";
  // Another signed-in account gets 404, not 403: files are looked up under the requesting
  // account's own folder, so someone else's world is simply not there for it.
  EXPECT_EQ(standin.get(path, other.access_token).status, 404);
  EXPECT_EQ(standin.get(path).status, 401);
  // Each path fails a different check in serve_file: ".." as a file name starts with a dot, and
  // ".." or "x" as a world id is not in the 36-character UUID form.
  for (const std::string& bad :
       std::vector<std::string>{"/api/worlds/" + made.json["id"].get<std::string>() + "/files/..",
                                "/api/worlds/../files/world.spz", "/api/worlds/x/files/world.spz"}) {
    EXPECT_EQ(standin.get(bad, maker.access_token).status, 404) << bad;
  }
}

TEST(HostedWorlds, RefusesWhatCannotBecomeAWorldWithItsReason) {
  Standin standin({"--worldgen", kFixtureGenerator});
  const Session session = standin.sign_in("refused@example.org");
  struct Case {
    const char* what;
    Json body;
    std::string token;
    int status;
    const char* says;
  };
  // Each case pairs a request with the status and a piece of the error text it must draw. The
  // first six fail before any generator runs, and the 1001-character prompt is one past the limit
  // of 1000. The last two rely on prompts that steer the fixture into failing or into writing no
  // usable world.
  const std::vector<Case> cases = {
      {"no token", {{"prompt", "a hall"}}, "", 401, "Sign in"},
      {"a token that is not one", {{"prompt", "a hall"}}, "not-a-token", 401, "Sign in"},
      {"no prompt", Json::object(), session.access_token, 400, "prompt is required"},
      {"a prompt that is not text", {{"prompt", 7}}, session.access_token, 400, "prompt is required"},
      {"an empty prompt", {{"prompt", " \n "}}, session.access_token, 400, "the prompt is empty"},
      {"an over-long prompt", {{"prompt", std::string(1001, 'a')}}, session.access_token, 400, "too long"},
      {"the generator fails",
       {{"prompt", "explode the hall"}},
       session.access_token,
       502,
       "The world generator failed: the room would not fit in the prompt"},
      {"the generator makes nothing",
       {{"prompt", "nothing at all"}},
       session.access_token,
       502,
       "no usable world"},
  };
  for (const Case& c : cases) {
    const Reply reply = standin.post("/api/worlds", c.body, c.token);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_NE(reply.json.value("error", "").find(c.says), std::string::npos) << c.what << ": " << reply.body;
  }
  // A failed generation leaves nothing behind, half-made or not.
  const fs::path worlds = standin.data() / "worlds" / session.user_id;
  // The account's folder may never have been made, for the requests refused early, or it may be
  // left empty once the partial folder is removed; either passes.
  EXPECT_TRUE(!fs::exists(worlds) || fs::is_empty(worlds));
}

TEST(HostedWorlds, AMissingGeneratorIsAFailureOfTheServiceNotOfThePrompt) {
  // A generator path that is not a regular file is answered with 502 before any folder is made or
  // process started.
  Standin standin({"--worldgen", "/nonexistent/make-world.mjs"});
  const Reply reply = standin.post("/api/worlds", {{"prompt", "a hall"}},
                                   standin.sign_in("missing@example.org").access_token);
  EXPECT_EQ(reply.status, 502) << reply.body;
  EXPECT_NE(reply.json.value("error", "").find("not installed"), std::string::npos) << reply.body;
}

TEST(HostedWorlds, AGenerationThatTakesTooLongIsStopped) {
  // With a one-second limit the generation is killed and answered with 504; the message carries
  // the limit's count, hence "1 seconds".
  Standin standin({"--worldgen", kFixtureGenerator, "--worldgen-timeout", "1"});
  const Session session = standin.sign_in("slow@example.org");
  const Reply reply = standin.post("/api/worlds", {{"prompt", "forever and ever"}}, session.access_token);
  EXPECT_EQ(reply.status, 504) << reply.body;
  EXPECT_NE(reply.json.value("error", "").find("longer than 1 seconds"), std::string::npos) << reply.body;
  const fs::path worlds = standin.data() / "worlds" / session.user_id;
  EXPECT_TRUE(!fs::exists(worlds) || fs::is_empty(worlds));
  // The stopped generation gave the account's turn back: the next one is not refused as a second one.
  EXPECT_EQ(standin.post("/api/worlds", {{"prompt", "forever again"}}, session.access_token).status, 504);
}

TEST(HostedWorlds, AnAccountMakesOneWorldAtATime) {
  Standin standin({"--worldgen", kFixtureGenerator});
  const Session first = standin.sign_in("first@example.org");
  const Session second = standin.sign_in("second@example.org");
  const fs::path gate = standin.data() / "gate";

  // Holds the first account's generation open on a gate file under the data folder, from another
  // thread, so the test can act while it is under way.
  auto held = std::async(std::launch::async, [&] {
    return standin.post("/api/worlds", {{"prompt", "hold " + gate.string()}}, first.access_token);
  });
  // However the test ends, the held generation is let go before its answer is waited for.
  struct Opener {
    fs::path gate;
    ~Opener() { std::ofstream(gate) << "go"; }
  } opener{gate};
  // The `.started` file is the test's sign that the held generation has begun and so holds the
  // account's slot.
  ASSERT_TRUE(wait_for_file(gate.string() + ".started"));

  const Reply refused = standin.post("/api/worlds", {{"prompt", "a hall"}}, first.access_token);
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_NE(refused.json.value("error", "").find("already being made"), std::string::npos) << refused.body;
  // Another account is not held up by it.
  EXPECT_EQ(standin.post("/api/worlds", {{"prompt", "a hall"}}, second.access_token).status, 201);

  // Writing the gate lets the held generation finish; the opener writing it again at the end does
  // no harm.
  std::ofstream(gate) << "go";
  EXPECT_EQ(held.get().status, 201);
  // Once the held request has returned, its slot is released, and the same account is accepted
  // again.
  EXPECT_EQ(standin.post("/api/worlds", {{"prompt", "a hall"}}, first.access_token).status, 201);
}

TEST(HostedWorlds, TheRealGeneratorMakesAWorldTheAppCanShow) {
  // Skipped, not failed, where the script is absent.
  if (!fs::exists(kRealGenerator))
    GTEST_SKIP() << "tools/worlds/make-world.mjs is not in this source tree yet";
  Standin standin;  // the generator of the source tree, as `make run` starts it
  const Session session = standin.sign_in("real@example.org");
  const Reply made =
      standin.post("/api/worlds", {{"prompt", "a small bar with shelves and mugs"}}, session.access_token);
  ASSERT_EQ(made.status, 201) << made.body;
  const std::set<std::string> names = names_of(made.json["files"]);
  EXPECT_TRUE(names.contains("world.json") && names.contains("collider.glb")) << made.body;
  const Json world = Json::parse(file_of(standin, made.json, "world.json", session.access_token));
  ASSERT_TRUE(world.is_object());
  // The splat that world.json names must be one of the listed files, the same rule the server
  // applies before it accepts a world.
  EXPECT_TRUE(names.contains(world.value("file", ""))) << world.dump();
  EXPECT_EQ(world.value("prompt", ""), "a small bar with shelves and mugs");
  EXPECT_EQ(world.value("collider", ""), "collider.glb");
  // A binary glTF file begins with the four ASCII bytes "glTF", so this checks that the collider
  // is a GLB and not merely present.
  EXPECT_EQ(file_of(standin, made.json, "collider.glb", session.access_token).substr(0, 4), "glTF");
}

}  // namespace
}  // namespace hosted_test
