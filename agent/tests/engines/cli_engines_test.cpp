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

// Both engines, installed once through `POST /engines/{id}/install` of a service of their own (at the same
// time, as a user may); every test then links those installs into its own service's state folder.
class InstalledEngines : public ::testing::Environment {
 public:
  struct Installed {
    fs::path prefix;
    Json flow;    // how the install ended
    Json record;  // the engine's record right after
  };
  static inline std::map<std::string, Installed> engines;
  static inline std::string unavailable;  // why the tests skip, when they do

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
    const std::vector<std::string> ids = {"claude-code", "codex"};
    for (const auto& id : ids) {
      const auto started = client.Post("/engines/" + id + "/install", "", "application/json");
      ASSERT_TRUE(started && started->status == 200) << id << ": " << (started ? started->body : "no reply");
    }
    Json list;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto read = client.Get("/engines");
          if (!read || read->status != 200) return false;
          list = Json::parse(read->body);
          for (const auto& id : ids) {
            const Json engine = engine_of(list, id);
            if (!engine.contains("flow") || engine["flow"].value("status", "") == "running") return false;
            // On a busy machine a read right after the install's end has shown the tool as not there yet;
            // the read that counts is the one that finds it (a tool that never shows fails below).
            if (engine["flow"].value("status", "") == "done") {
              for (const auto& [code, message] : checks_of(engine)) {
                if (code.ends_with("_missing")) return false;
              }
            }
          }
          return true;
        },
        kInstallPatience))
        << list.dump(1);
    for (const auto& id : ids) {
      const Json engine = engine_of(list, id);
      engines[id] = {dir_.path() / "home" / ".tessary" / "engines" / id, engine["flow"], engine};
    }
  }

 private:
  testing::TempDir dir_;
};

// A service whose state folder has the engine installed, and a project to run it in.
class EngineFixture : public testing::ServiceFixture {
 protected:
  void link(const std::string& id) {
    if (!InstalledEngines::unavailable.empty()) GTEST_SKIP() << InstalledEngines::unavailable;
    const auto& installed = InstalledEngines::engines[id];
    ASSERT_EQ(installed.flow.value("status", ""), "done") << installed.flow;
    const fs::path engines = fs::path(env_["HOME"]) / ".tessary" / "engines";
    fs::create_directories(engines);
    fs::create_directory_symlink(installed.prefix, engines / id);
    // A project template without dependencies: its install needs no registry.
    fs::create_directories(templates_ / "plain-developer" / "src");
    std::ofstream(templates_ / "plain-developer" / "package.json")
        << R"({"name":"plain","version":"1.0.0","private":true})";
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
  }

  void start_with_project() {
    ASSERT_NO_FATAL_FAILURE(start());
    const Json created = create_project("Engine Garden", "plain-developer");
    ASSERT_TRUE(created.contains("path")) << created;
    project_ = created["id"];
    folder_ = created["path"].get<std::string>();
  }

  Reply call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return testing::reply_of<Json>(send(method, path, body.dump()));
  }

  Json engine(const std::string& id) { return engine_of(call("GET", "/engines?refresh=1").body, id); }

  std::string start_run(const std::string& engine, const std::string& prompt, const Json& provider) {
    const Reply created =
        call("POST", "/runs",
             Json{{"prompt", prompt}, {"projectId", project_}, {"engine", engine}, {"provider", provider}});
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

class ClaudeCode : public EngineFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(link("claude-code")); }

  // The service signed in to the stand-in with an API key, as Claude Code takes one.
  void start_signed_in() {
    env_["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin_.port());
    env_["ANTHROPIC_API_KEY"] = "sk-ant-standin";
    ASSERT_NO_FATAL_FAILURE(start_with_project());
  }

  Json claude() { return engine("claude-code"); }

  std::string start_run(const std::string& prompt) {
    return EngineFixture::start_run("claude-code", prompt,
                                    {{"provider", "claude-code"}, {"modelId", "standin-model"}});
  }
};

TEST_F(ClaudeCode, InstallsIntoTheStateFolderAndTellsWhetherItIsSignedIn) {
  // Where the install went, and what the engines read said right after it.
  EXPECT_TRUE(
      fs::exists(InstalledEngines::engines["claude-code"].prefix / "node_modules" / ".bin" / "claude"));
  const Json& record = InstalledEngines::engines["claude-code"].record;
  const auto installed = checks_of(record);
  EXPECT_TRUE(installed.contains("claude_auth_required")) << record.dump(1);
  EXPECT_FALSE(installed.contains("claude_missing"));

  // With an API key in its environment the tool counts itself signed in. Its version is asked of the tool
  // here, in a service of its own, rather than while the other engine was still installing beside it.
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const Json engine = claude();
  EXPECT_EQ(engine["status"], "ready") << engine.dump(1);
  EXPECT_TRUE(checks_of(engine).contains("claude_ready")) << engine.dump(1);
  EXPECT_NE(checks_of(engine)["claude_version"].find("Claude Code"), std::string::npos) << engine.dump(1);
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

class Codex : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(link("codex"));
    // Codex will not set up its sandbox helpers in a home under the temporary folder, where the tests keep
    // theirs; a temporary folder of the home's own makes it the normal case.
    const fs::path tmp = fs::path(env_["HOME"]) / "tmp";
    fs::create_directories(tmp);
    env_["TMPDIR"] = tmp.string();
  }
};

TEST_F(Codex, InstallsAndTellsWhetherItIsSignedInFromItsOwnFile) {
  const Json& record = InstalledEngines::engines["codex"].record;
  EXPECT_TRUE(checks_of(record).contains("codex_auth_required")) << record.dump(1);
  EXPECT_NE(checks_of(record)["codex_version"].find("codex"), std::string::npos) << record.dump(1);

  const fs::path auth = fs::path(env_["HOME"]) / ".codex" / "auth.json";
  testing::write_file(auth, R"({"OPENAI_API_KEY":"sk-codex-standin"})");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(checks_of(engine("codex")).contains("codex_ready")) << engine("codex").dump(1);

  const Reply out = call("POST", "/engines/codex/logout");
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_TRUE(checks_of(engine_of(call("GET", "/engines").body, "codex")).contains("codex_auth_required"));
}

TEST_F(Codex, ARunWritesAFileWithApplyPatchAndReportsTheEdit) {
  ASSERT_NO_FATAL_FAILURE(start_with_project());
  standin_.play(
      {{"turns",
        {{{"chunks",
           {{{"text", "Adding the cube."}},
            {{"custom_tool_call",
              {{"id", "call_p1"},
               {"name", "apply_patch"},
               {"input",
                "*** Begin Patch\n*** Add File: src/Cube.jsx\n+export const Cube = 'red'\n*** End "
                "Patch\n"}}}}}},
          {"usage", {{"input", 100}, {"output", 20}}}},
         {{"chunks", {{{"text", "The cube is in."}}}}, {"usage", {{"input", 150}, {"output", 5}}}}}}});

  const std::string id = start_run("codex", "Add a red cube",
                                   {{"provider", "codex"},
                                    {"modelId", "gpt-5.5"},
                                    {"apiKey", "sk-codex-standin"},
                                    {"baseUrl", standin_.base_url()}});
  const Json run = wait_run(id, ended);
  EXPECT_EQ(run["state"], "completed") << run.dump(1);

  const auto calls = of_kind(run, "tool_call");
  ASSERT_EQ(calls.size(), 1u) << run.dump(1);
  EXPECT_EQ(calls[0]["name"], "apply_patch");
  EXPECT_EQ(calls[0]["args"]["file_path"], (folder_ / "src" / "Cube.jsx").string());
  const auto edits = of_kind(run, "fragment_update");
  ASSERT_EQ(edits.size(), 1u) << run.dump(1);
  EXPECT_EQ(edits[0]["filePath"], "src/Cube.jsx");
  EXPECT_EQ(edits[0]["code"], "export const Cube = 'red'\n");
  EXPECT_TRUE(edits[0]["before"].is_null());
  EXPECT_EQ(loop_testing::read_text(folder_ / "src" / "Cube.jsx"), "export const Cube = 'red'\n");
  ASSERT_EQ(of_kind(run, "completion").size(), 1u);
  EXPECT_EQ(of_kind(run, "session")[0]["engine"], "codex");

  const Json requests = standin_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["path"], "/v1/responses");
  EXPECT_EQ(requests[0]["body"]["model"], "gpt-5.5");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer sk-codex-standin");
}

}  // namespace
}  // namespace tessary::agent::runs

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns what it is given.
  ::testing::AddGlobalTestEnvironment(new tessary::agent::runs::InstalledEngines);
  return RUN_ALL_TESTS();
}
