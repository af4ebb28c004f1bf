// Claude Code as a real engine: installed once for this program from the npm registry through the service's
// own install route, then driven through the service against the scripted model stand-in.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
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
using Reply = testing::ReplyOf<Json>;

// An npm install of a large package on a busy machine: long, but only reached when something is broken.
constexpr std::chrono::minutes kInstallPatience{15};

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

Json engine_of(const Json& engines, const std::string& id) {
  for (const auto& engine : engines) {
    if (engine.value("id", "") == id) return engine;
  }
  return Json();
}

std::map<std::string, std::string> checks_of(const Json& engine) {
  std::map<std::string, std::string> found;
  for (const auto& check : engine.value("checks", Json::array())) found[check["code"]] = check["message"];
  return found;
}

// The runner's way out to the registry (its proxy, the certificates it trusts): the service's isolated
// environment would otherwise lose it.
void pass_network_settings(testing::Env& env) {
  for (const char* name :
       {"NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR", "npm_config_cafile", "HTTPS_PROXY",
        "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
}

bool registry_reachable() {
  httplib::Client registry("https://registry.npmjs.org");
  registry.set_connection_timeout(std::chrono::seconds(20));
  registry.set_read_timeout(std::chrono::seconds(20));
  const auto reply = registry.Head("/@anthropic-ai%2fclaude-code");
  return reply && reply->status < 500;
}

// Claude Code, installed once through `POST /engines/claude-code/install` of a service of its own; every test
// then links that install into its own service's state folder.
class InstalledClaude : public ::testing::Environment {
 public:
  static inline fs::path prefix;
  static inline std::string unavailable;  // why the tests skip, when they do
  static inline Json install_flow;
  static inline Json checks_after;

  void SetUp() override {
    if (!registry_reachable()) {
      unavailable = "the npm registry (registry.npmjs.org) cannot be reached from here";
      return;
    }
    testing::Env env = testing::isolated_env(dir_.path());
    env["npm_config_cache"] = TESSARY_NPM_CACHE;
    pass_network_settings(env);
    testing::AgentProcess agent({"--port", "0"}, env);
    const auto port = agent.wait_ready();
    ASSERT_TRUE(port) << agent.err();
    httplib::Client client("127.0.0.1", *port);
    client.set_bearer_token_auth(testing::kToken);
    client.set_read_timeout(std::chrono::seconds(60));
    const auto started = client.Post("/engines/claude-code/install", "", "application/json");
    ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no reply");
    Json engine;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto read = client.Get("/engines");
          if (!read || read->status != 200) return false;
          engine = engine_of(Json::parse(read->body), "claude-code");
          return engine.contains("flow") && engine["flow"].value("status", "") != "running";
        },
        kInstallPatience))
        << engine.dump(1);
    install_flow = engine["flow"];
    checks_after = engine;
    prefix = dir_.path() / "home" / ".tessary" / "engines" / "claude-code";
  }

 private:
  testing::TempDir dir_;
};

class ClaudeCode : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    if (!InstalledClaude::unavailable.empty()) GTEST_SKIP() << InstalledClaude::unavailable;
    ASSERT_EQ(InstalledClaude::install_flow.value("status", ""), "done") << InstalledClaude::install_flow;
    const fs::path engines = fs::path(env_["HOME"]) / ".tessary" / "engines";
    fs::create_directories(engines);
    fs::create_directory_symlink(InstalledClaude::prefix, engines / "claude-code");
    // A project template without dependencies: its install needs no registry.
    fs::create_directories(templates_ / "plain-developer" / "src");
    std::ofstream(templates_ / "plain-developer" / "package.json")
        << R"({"name":"plain","version":"1.0.0","private":true})";
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
  }

  // The service signed in to the stand-in with an API key, as Claude Code takes one.
  void start_signed_in() {
    env_["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin_.port());
    env_["ANTHROPIC_API_KEY"] = "sk-ant-standin";
    ASSERT_NO_FATAL_FAILURE(start());
    const Json created = create_project("Engine Garden", "plain-developer");
    ASSERT_TRUE(created.contains("path")) << created;
    project_ = created["id"];
    folder_ = created["path"].get<std::string>();
  }

  Reply call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return testing::reply_of<Json>(send(method, path, body.dump()));
  }

  Json claude() { return engine_of(call("GET", "/engines?refresh=1").body, "claude-code"); }

  std::string start_run(const std::string& prompt) {
    const Reply created =
        call("POST", "/runs",
             Json{{"prompt", prompt},
                  {"projectId", project_},
                  {"engine", "claude-code"},
                  {"provider", {{"provider", "claude-code"}, {"modelId", "standin-model"}}}});
    EXPECT_EQ(created.status / 100, 2) << created.body;
    return created.body.value("runId", "");
  }

  Json wait_run(const std::string& id, const std::function<bool(const Json&)>& ready) {
    Json run;
    EXPECT_TRUE(wait_for(
        [&] {
          run = call("GET", "/runs/" + id).body;
          return ready(run);
        },
        std::chrono::minutes(2)))
        << run.dump(1);
    return run;
  }

  static bool ended(const Json& run) {
    const std::string state = run.value("state", "");
    return state == "completed" || state == "failed" || state == "cancelled";
  }

  static std::vector<Json> of_kind(const Json& run, const std::string& type) {
    std::vector<Json> found;
    for (const Json& entry : run.value("events", Json::array())) {
      if (entry["event"].value("type", "") == type) found.push_back(entry["event"]);
    }
    return found;
  }

  ModelStandin standin_;
  std::string project_;
  fs::path folder_;
};

TEST_F(ClaudeCode, InstallsIntoTheStateFolderAndTellsWhetherItIsSignedIn) {
  // Where the install went, and what the engines read said right after it.
  EXPECT_TRUE(fs::exists(InstalledClaude::prefix / "node_modules" / ".bin" / "claude"));
  const auto installed = checks_of(InstalledClaude::checks_after);
  EXPECT_TRUE(installed.contains("claude_auth_required")) << InstalledClaude::checks_after.dump(1);
  EXPECT_FALSE(installed.contains("claude_missing"));
  EXPECT_NE(installed.at("claude_version").find("Claude Code"), std::string::npos);

  // With an API key in its environment the tool counts itself signed in.
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const Json engine = claude();
  EXPECT_EQ(engine["status"], "ready") << engine.dump(1);
  EXPECT_TRUE(checks_of(engine).contains("claude_ready")) << engine.dump(1);
  EXPECT_FALSE(checks_of(engine).contains("claude_auth_required"));
}

TEST_F(ClaudeCode, ARunWritesAFileThroughTheToolAndReportsTheEdit) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const std::string target = (folder_ / "src" / "Cube.jsx").string();
  standin_.play(
      {{"turns",
        {{{"chunks",
           {{{"text", "Adding the cube."}},
            {{"tool_call",
              {{"id", "toolu_w1"},
               {"name", "Write"},
               {"arguments",
                Json{{"file_path", target}, {"content", "export const Cube = 'red'\n"}}.dump()}}}}}},
          {"usage", {{"input", 100}, {"output", 20}}}},
         {{"chunks", {{{"text", "The cube is in."}}}}, {"usage", {{"input", 150}, {"output", 5}}}}}}});

  const std::string id = start_run("Add a red cube");
  const Json run = wait_run(id, ended);
  EXPECT_EQ(run["state"], "completed") << run.dump(1);

  const auto calls = of_kind(run, "tool_call");
  ASSERT_EQ(calls.size(), 1u) << run.dump(1);
  EXPECT_EQ(calls[0]["name"], "Write");
  EXPECT_EQ(calls[0]["args"]["file_path"], target);
  const auto results = of_kind(run, "tool_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["isError"], false) << results[0];
  const auto edits = of_kind(run, "fragment_update");
  ASSERT_EQ(edits.size(), 1u) << run.dump(1);
  EXPECT_EQ(edits[0]["filePath"], "src/Cube.jsx");
  EXPECT_EQ(edits[0]["code"], "export const Cube = 'red'\n");
  EXPECT_TRUE(edits[0]["before"].is_null());
  EXPECT_EQ(loop_testing::read_text(target), "export const Cube = 'red'\n");
  ASSERT_EQ(of_kind(run, "completion").size(), 1u);
  EXPECT_EQ(of_kind(run, "completion")[0]["summary"], "The cube is in.");
  ASSERT_FALSE(of_kind(run, "session").empty());
  EXPECT_EQ(of_kind(run, "session")[0]["engine"], "claude-code");

  // The model asked is the one the run named, with the key the tool was given.
  const Json requests = standin_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["body"]["model"], "standin-model");
  EXPECT_EQ(requests[0]["headers"]["x-api-key"], "sk-ant-standin");
}

// Whether a process of this user has `folder` as its working folder: the tool a run started, and what it
// started in turn, all work in the project folder.
bool process_in(const fs::path& folder) {
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(folder, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    if (fs::read_symlink(entry.path() / "cwd", ignored) == wanted) return true;
  }
  return false;
}

TEST_F(ClaudeCode, CancelEndsTheToolAndEverythingItStarted) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  standin_.play({{"turns", {{{"chunks", {{{"text", "Thinking about it"}}}}, {"hang", true}}}}});

  const std::string id = start_run("Take your time");
  // The tool is running once the model was asked.
  ASSERT_TRUE(wait_for([&] { return !standin_.requests().empty(); }, std::chrono::minutes(2)));
  EXPECT_TRUE(process_in(folder_));
  EXPECT_EQ(call("POST", "/runs/" + id + "/cancel").status / 100, 2);
  const Json run = wait_run(id, ended);
  EXPECT_EQ(run["state"], "cancelled") << run.dump(1);
  EXPECT_TRUE(of_kind(run, "completion").empty());
  EXPECT_TRUE(wait_for([&] { return !process_in(folder_); }, testing::kPatience));
}

TEST_F(ClaudeCode, ASignInShowsItsAddressTakesACodeAndCanBeCancelled) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(call("POST", "/engines/claude-code/login/code", {{"code", "abc"}}).status, 409)
      << "no sign-in is waiting for a code";

  ASSERT_EQ(call("POST", "/engines/claude-code/login").status, 200);
  Json flow;
  ASSERT_TRUE(wait_for(
      [&] {
        flow = engine_of(call("GET", "/engines").body, "claude-code").value("flow", Json());
        return flow.value("acceptsCode", false);
      },
      std::chrono::minutes(1)))
      << flow.dump(1);
  EXPECT_EQ(flow["kind"], "login");
  EXPECT_EQ(flow["status"], "running");
  EXPECT_TRUE(flow.value("url", "").starts_with("https://")) << flow;
  EXPECT_EQ(call("POST", "/engines/claude-code/login").status, 409) << "one sign-in at a time";
  EXPECT_EQ(call("POST", "/engines/claude-code/login/code", {{"code", "  "}}).status, 400);

  ASSERT_EQ(call("POST", "/engines/claude-code/cancel").status, 200);
  ASSERT_TRUE(wait_for(
      [&] {
        flow = engine_of(call("GET", "/engines").body, "claude-code").value("flow", Json());
        return flow.value("status", "") != "running";
      },
      testing::kPatience));
  EXPECT_EQ(flow["status"], "error");
  EXPECT_EQ(flow["error"], "cancelled");
}

TEST_F(ClaudeCode, SignOutRemovesTheToolsCredentials) {
  // A Claude sign-in as the tool keeps it.
  const fs::path credentials = fs::path(env_["HOME"]) / ".claude" / ".credentials.json";
  testing::write_file(credentials, R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test",)"
                                   R"("refreshToken":"sk-ant-ort01-test","expiresAt":9999999999999,)"
                                   R"("scopes":["user:inference"],"subscriptionType":"pro"}})");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(checks_of(claude()).contains("claude_ready")) << claude().dump(1);

  const Reply out = call("POST", "/engines/claude-code/logout");
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_FALSE(fs::exists(credentials));
  // Without refresh: the sign-out itself makes the checks stale.
  const Json engine = engine_of(call("GET", "/engines").body, "claude-code");
  EXPECT_TRUE(checks_of(engine).contains("claude_auth_required")) << engine.dump(1);
}

}  // namespace
}  // namespace tessary::agent::runs

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tessary::agent::runs::InstalledClaude);
  return RUN_ALL_TESTS();
}
