// Commands for a project run in the sandbox: what they reach, what they may change, and how they end; and
// what the agent does where no sandbox can start.

#include "process/sandbox.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "process/command_runner.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

// Sets an environment variable of this process (the one commands inherit) for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder outside /tmp (which the sandbox replaces anyway), so that only the hiding of each secret place
// keeps it out of reach.
class OutsideTmp {
 public:
  OutsideTmp() {
    std::string pattern = "/var/tmp/tessary-sandbox-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /var/tmp");
    path_ = pattern;
  }
  ~OutsideTmp() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  OutsideTmp(const OutsideTmp&) = delete;
  OutsideTmp& operator=(const OutsideTmp&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

bool sandbox_works() {
  return sandbox_status(command_environment()).available;
}

class Sandboxed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_works()) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  }

  CommandResult shell(const std::string& command, ProjectAccess access = ProjectAccess::all_but_history) {
    llm::CancelToken never;
    return run_shell(command, project, access, CommandLimits{}, never);
  }

  OutsideTmp base;
  fs::path project = base.path() / "project";
  fs::path home = base.path() / "home";
  fs::path state = base.path() / "state";
  fs::path runtime = base.path() / "runtime";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv state_env{"TESSARY_HOME", state.string()};
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};
};

TEST_F(Sandboxed, SecretsAreOutOfReachAndOnlyTheProjectIsWritable) {
  put(project / "src" / "a.txt", "a");
  put(state / "settings.json", "state-secret");
  put(home / ".ssh" / "id_ed25519", "ssh-secret");
  put(home / ".gnupg" / "private-keys", "gpg-secret");
  put(home / ".local" / "share" / "keyrings" / "login.keyring", "keyring-secret");
  put(runtime / "bus", "bus-secret");
  put(home / "notes.txt", "readable");

  const CommandResult result = shell(
      "cat \"$TESSARY_HOME/settings.json\" \"$HOME/.ssh/id_ed25519\" \"$HOME/.gnupg/private-keys\" "
      "\"$HOME/.local/share/keyrings/login.keyring\" \"$XDG_RUNTIME_DIR/bus\"; "
      "cat \"$HOME/notes.txt\"; "
      "echo escaped > ../outside.txt; echo escaped > \"$HOME/planted.txt\"; echo escaped > /var/tmp/x-$$; "
      "echo kept > inside.txt; echo kept > src/b.txt; echo scratch > /tmp/scratch && echo tmp-ok");

  EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("readable"), std::string::npos) << result.output;  // the rest stays readable
  EXPECT_NE(result.output.find("tmp-ok"), std::string::npos) << result.output;    // a private /tmp to work in
  EXPECT_FALSE(fs::exists(base.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(home / "planted.txt"));
  EXPECT_EQ(read_text(project / "inside.txt"), "kept\n");
  EXPECT_EQ(read_text(project / "src" / "b.txt"), "kept\n");
  // The secrets are hidden, not harmed.
  EXPECT_EQ(read_text(state / "settings.json"), "state-secret");
  EXPECT_EQ(read_text(home / ".ssh" / "id_ed25519"), "ssh-secret");
}

TEST_F(Sandboxed, TheSessionBusAndAgentsAreNotHandedOn) {
  fs::create_directories(project);
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string());
  const ScopedEnv agent("SSH_AUTH_SOCK", (runtime / "ssh-agent").string());
  const CommandResult result =
      shell("echo \"bus=${DBUS_SESSION_BUS_ADDRESS:-none} ssh=${SSH_AUTH_SOCK:-none}\"");
  EXPECT_EQ(result.output, "bus=none ssh=none\n");
}

struct HistoryCase {
  const char* name;
  ProjectAccess access;
  bool written;
};

class SandboxedHistory : public Sandboxed, public ::testing::WithParamInterface<HistoryCase> {};

// What runs without the user's say (the build check, allow-listed commands, installs) cannot plant a
// command in .git for the user's own git to run later.
TEST_P(SandboxedHistory, TheVersionStoreIsWritableOnlyForApprovedCommands) {
  const HistoryCase& c = GetParam();
  put(project / ".git" / "config", "[core]\n");
  const CommandResult result = shell("printf '\\tfsmonitor = touch pwned\\n' >> .git/config", c.access);
  EXPECT_EQ(result.succeeded(), c.written) << result.output;
  EXPECT_EQ(read_text(project / ".git" / "config") != "[core]\n", c.written);
}

INSTANTIATE_TEST_SUITE_P(Access, SandboxedHistory,
                         ::testing::Values(HistoryCase{"unapproved", ProjectAccess::all_but_history, false},
                                           HistoryCase{"approved", ProjectAccess::whole_project, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sandboxed, CancelEndsEverythingTheCommandStartedEvenInANewSession) {
  fs::create_directories(project);
  llm::CancelToken cancel;
  auto result = std::async(std::launch::async, [&] {
    return run_shell("setsid sleep 300 & sleep 300 & echo started > started.txt; wait", project,
                     ProjectAccess::all_but_history, CommandLimits{}, cancel);
  });
  while (read_text(project / "started.txt").empty()) std::this_thread::yield();
  ASSERT_FALSE(testing::processes_working_in(project).empty());

  cancel.cancel();

  EXPECT_TRUE(result.get().cancelled);
  EXPECT_TRUE(testing::wait_none_working_in(project));
}

TEST_F(Sandboxed, AnInstallWritesTheProjectAndNpmsCacheOnly) {
  put(project / "package.json", "{}");
  const fs::path cache = base.path() / "npm-cache";
  const ScopedEnv npm_cache("npm_config_cache", cache.string());
  const ProcessSpec spec{"/bin/sh",
                         {"-c",
                          "echo pkg > node_modules.txt; echo entry > \"$npm_config_cache/entry\"; "
                          "echo escaped > \"$HOME/planted.txt\"; exit 0"},
                         project,
                         command_environment()};
  const SandboxStatus sandbox = sandbox_status(spec.env);
  GuardedProcess process(confined(spec, sandbox.bwrap, ProjectAccess::all_but_history));
  std::string output;
  const ProcessEnding ending = process.wait([&](std::string_view chunk) { output.append(chunk); });
  EXPECT_EQ(ending.exit_code, 0) << output;
  EXPECT_EQ(read_text(project / "node_modules.txt"), "pkg\n");
  EXPECT_EQ(read_text(cache / "entry"), "entry\n");
  EXPECT_FALSE(fs::exists(home / "planted.txt"));
}

struct MissingCase {
  const char* name;
  std::string bwrap;
  const char* says;
};

class NoSandbox : public ::testing::TestWithParam<MissingCase> {};

TEST_P(NoSandbox, IsFoundOutAndSaidInTheUsersWords) {
  const MissingCase& c = GetParam();
  const ScopedEnv bwrap("TESSARY_BWRAP", c.bwrap);
  const SandboxStatus status = sandbox_status(command_environment());
  EXPECT_FALSE(status.available);
  EXPECT_NE(status.problem.find(c.says), std::string::npos) << status.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NoSandbox,
    ::testing::Values(MissingCase{"missing_program", "/nonexistent/bwrap", "/nonexistent/bwrap"},
                      MissingCase{"program_that_cannot_make_one", "/bin/false", "cannot make a sandbox"}),
    [](const auto& info) { return std::string(info.param.name); });

class AgentWithoutSandbox : public ::testing::Test {
 protected:
  TempDir temp;
  ModelStandin standin;
  RunProject project = loop_testing::make_project(temp.path());
  RunRequest request = loop_testing::standin_request(standin);
  MemoryChannel channel;
  ScopedEnv bwrap{"TESSARY_BWRAP", "/nonexistent/bwrap"};
  ScopedEnv home{"HOME", (temp.path() / "home").string()};
};

TEST_F(AgentWithoutSandbox, AsksBeforeEveryCommandAndSaysWhyOnce) {
  fs::create_directories(project.folder / "node_modules");
  put(project.folder / "package.json", R"({"name": "scene", "scripts": {"build": "touch built.txt"}})");
  standin.play({{"turns",
                 {tool_turn("r0", "run_command", {{"command", "touch made.txt"}}),
                  tool_turn("r1", "run_command", {{"command", "ls -la"}}),
                  tool_turn("r2", "run_command", {{"command", "npm run build"}}),
                  tool_turn("w1", "write_file", {{"file_path", "vite.config.js"}, {"content", "export {}"}}),
                  text_turn("Done.")}}});
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.answer(event["toolCallId"], false);
  });

  EXPECT_EQ(run_engine(request, project, channel), EngineOutcome::completed);

  const auto asked = channel.of_kind("approval_required");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1]["toolCallId"], "r1");
  EXPECT_EQ(asked[1]["risk"], "medium");
  EXPECT_NE(asked[1]["preview"].get<std::string>().find("cannot keep commands inside the project"),
            std::string::npos)
      << asked[1];
  EXPECT_EQ(asked[2]["toolCallId"], "r2");
  // Said before the first command, which would have asked anyway.
  const auto kinds = channel.kinds();
  const auto notice = std::find(kinds.begin(), kinds.end(), "guardrail");
  EXPECT_LT(notice - kinds.begin(),
            std::find(kinds.begin(), kinds.end(), "approval_required") - kinds.begin());
  std::vector<Json> notices;
  for (const Json& event : channel.of_kind("guardrail")) {
    if (event["kind"] == "sandbox") notices.push_back(event);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0]["detail"].get<std::string>().find("/nonexistent/bwrap"), std::string::npos);
  // Nor does the build check run what the agent wrote, unconfined and unasked.
  EXPECT_TRUE(channel.of_kind("verification").empty());
  EXPECT_FALSE(fs::exists(project.folder / "built.txt"));
}

}  // namespace
}  // namespace tessary::agent::runs
