// How the real executable starts, refuses to start, keeps its state and stops.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_process.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {
namespace {

using nlohmann::json;

// Splits on '\n' only, so a trailing newline adds no empty last line, empty text gives no lines,
// and a '\r' stays at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sends an authorised GET /health with kToken and returns the HTTP status, or -1 when no reply
// came at all, such as a refused connection or one not made within kPatience.
int health_status(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kPatience);
  const auto reply = client.Get("/health", {{"Authorization", "Bearer " + kToken}});
  return reply ? reply->status : -1;
}

// Returns "" when there is no reply or the status is not 200; otherwise the body must be JSON with
// a string "install" field, and nlohmann's at and get throw when it is missing or not a string,
// which fails the test.
std::string install_id_of(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  const auto reply = client.Get("/health", {{"Authorization", "Bearer " + kToken}});
  if (!reply || reply->status != 200) return "";
  return json::parse(reply->body).at("install").get<std::string>();
}

// Reads the whole file as text; a file that cannot be opened gives an empty string, so a missing
// install-id shows up as a mismatch in the comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Stops a running service with SIGTERM and expects a clean exit.
void stop_cleanly(AgentProcess& agent) {
  // The agent is expected to catch SIGTERM and stop by itself.
  agent.send_signal(SIGTERM);
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending) << "the service did not stop";
  // Signal 0 means the process ended by exiting rather than being killed, so the signal must be
  // handled and turned into exit code 0.
  EXPECT_EQ(ending->signal, 0);
  EXPECT_EQ(ending->code, 0) << agent.err();
}

// Each test gets its own temporary folder and an environment built on it; dir_ is declared before
// env_, so the folder already exists when isolated_env reads its path, and it is removed after the
// test.
class AgentStart : public ::testing::Test {
 protected:
  TempDir dir_;
  Env env_ = isolated_env(dir_.path());
};

TEST_F(AgentStart, PrintsOneReadyLineThenServesOnThatPort) {
  AgentProcess agent({"--port", "0"}, env_);
  // wait_ready yields the port from the ready line, or nothing when none came; port 0 asks the
  // system to choose, so the reported port must be a real one above 0.
  const auto port = agent.wait_ready();
  ASSERT_TRUE(port) << agent.err();
  EXPECT_GT(*port, 0);
  // The ready line must be the very first output, exactly "PORT=<n>" and a newline, e.g.
  // "PORT=41234\n".
  EXPECT_TRUE(agent.out().starts_with("PORT=" + std::to_string(*port) + "\n")) << agent.out();
  EXPECT_EQ(health_status(*port), 200);
  stop_cleanly(agent);

  // Counted after the stop, so output printed during shutdown is included and a second ready line
  // at any point fails.
  int ready_lines = 0;
  for (const auto& line : lines_of(agent.out())) ready_lines += line.starts_with("PORT=") ? 1 : 0;
  EXPECT_EQ(ready_lines, 1) << agent.out();
  // Neither stream may echo the bearer token, not even in error messages.
  EXPECT_EQ(agent.out().find(kToken), std::string::npos) << "the token appears in the output";
  EXPECT_EQ(agent.err().find(kToken), std::string::npos) << "the token appears in the error output";
}

// /proc/net/tcp lists listening sockets (state 0A) by local address; 127.0.0.1 reads 0100007F.
TEST_F(AgentStart, ListensOnTheLoopbackAddressOnly) {
  AgentProcess agent({"--port", "0"}, env_);
  const auto port = agent.wait_ready();
  ASSERT_TRUE(port) << agent.err();
  // Ports appear as four uppercase hex digits in the local address field of the tables; port 8080
  // gives "1F90", and port 80 gives "0050" because of the zero padding.
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", *port);
  std::vector<std::string> listeners;
  // Both tables are read, so an IPv6 listener on the same port would also be collected and make
  // the comparison fail.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const auto& line : lines_of(read_text(table))) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // The first four whitespace-separated fields are slot, local address, remote address and
      // state; the header line never yields state "0A", so it is skipped.
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.ends_with(std::string(":") + port_hex)) listeners.push_back(local);
    }
  }
  // Exactly one listener must be found, the IPv4 loopback one; a listener on any other address for
  // this port adds an entry.
  EXPECT_EQ(listeners, std::vector<std::string>{std::string("0100007F:") + port_hex});
}

TEST_F(AgentStart, ListensOnTheGivenPortAndRefusesOneInUse) {
  AgentProcess first({"--port", "0"}, env_);
  const auto port = first.wait_ready();
  ASSERT_TRUE(port) << first.err();

  // Reusing the first agent's port must fail to bind: exit code 1, the port number in the error
  // output and no ready line.
  AgentProcess second({"--port", std::to_string(*port)}, env_);
  const auto refused = second.wait_exit();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 1);
  EXPECT_NE(second.err().find(std::to_string(*port)), std::string::npos) << second.err();
  EXPECT_EQ(second.out().find("PORT="), std::string::npos) << second.out();

  stop_cleanly(first);
  // Once the first agent has stopped, the port must be free again at once, so a third agent gets
  // exactly the port asked for.
  AgentProcess third({"--port", std::to_string(*port)}, env_);
  EXPECT_EQ(third.wait_ready(), port) << third.err();
}

// name becomes the case's test name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it
// must be a valid gtest name of letters, digits and underscores.
struct BadArguments {
  const char* name;
  std::vector<std::string> args;
};

// Inheriting AgentStart gives every case its own folder and environment.
class AgentRefusesArguments : public AgentStart, public ::testing::WithParamInterface<BadArguments> {};

// Every bad command line exits with code 2, names the program in the error output and never prints
// a ready line; the cases cover missing values, numbers outside 0 to 65535, non-decimal spellings,
// repeats and unknown flags.
TEST_P(AgentRefusesArguments, ExitsWithCode2AndSaysWhy) {
  AgentProcess agent(GetParam().args, env_);
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 2);
  EXPECT_NE(agent.err().find("tessary-agent: "), std::string::npos) << agent.err();
  EXPECT_EQ(agent.out().find("PORT="), std::string::npos) << agent.out();
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRefusesArguments,
                         ::testing::Values(BadArguments{"no_arguments", {}},
                                           BadArguments{"port_without_value", {"--port"}},
                                           BadArguments{"empty_port", {"--port", ""}},
                                           BadArguments{"negative_port", {"--port", "-1"}},
                                           BadArguments{"port_above_65535", {"--port", "65536"}},
                                           BadArguments{"huge_port", {"--port", "99999999999999999999"}},
                                           BadArguments{"port_with_letters", {"--port", "80a"}},
                                           BadArguments{"port_with_plus", {"--port", "+80"}},
                                           BadArguments{"port_with_space", {"--port", " 80"}},
                                           BadArguments{"hexadecimal_port", {"--port", "0x50"}},
                                           BadArguments{"port_given_twice", {"--port", "0", "--port", "0"}},
                                           BadArguments{"bad_port_after_equals", {"--port=abc"}},
                                           BadArguments{"unknown_argument", {"--port", "0", "--verbose"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The "--port=0" spelling is accepted, while "--port=abc" is refused among the cases above.
TEST_F(AgentStart, AcceptsThePortAfterAnEqualsSign) {
  AgentProcess agent({"--port=0"}, env_);
  EXPECT_TRUE(agent.wait_ready()) << agent.err();
}

// value, when present, replaces the variable; when absent, the variable is left unset.
struct BadEnvironment {
  const char* name;
  const char* variable;
  std::optional<std::string> value;  // nothing: unset
};

class AgentRefusesEnvironment : public AgentStart, public ::testing::WithParamInterface<BadEnvironment> {};

TEST_P(AgentRefusesEnvironment, ExitsWithCode2AndNamesTheVariable) {
  // Erasing first makes the std::nullopt case mean unset instead of keeping whatever isolated_env
  // gave the variable.
  env_.erase(GetParam().variable);
  if (GetParam().value) env_[GetParam().variable] = *GetParam().value;
  AgentProcess agent({"--port", "0"}, env_);
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 2);
  // The error output must name the offending variable, e.g. "TESSARY_PARENT_PID" for the value
  // "-5".
  EXPECT_NE(agent.err().find(GetParam().variable), std::string::npos) << agent.err();
  EXPECT_EQ(agent.out().find("PORT="), std::string::npos) << agent.out();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRefusesEnvironment,
    ::testing::Values(
        BadEnvironment{"token_missing", "TESSARY_SIDECAR_TOKEN", std::nullopt},
        BadEnvironment{"token_empty", "TESSARY_SIDECAR_TOKEN", ""},
        BadEnvironment{"token_with_space", "TESSARY_SIDECAR_TOKEN", "two words"},
        BadEnvironment{"token_one_character", "TESSARY_SIDECAR_TOKEN", "x"},
        BadEnvironment{"token_of_16_bytes", "TESSARY_SIDECAR_TOKEN", "0123456789abcdef0123456789abcdef"},
        BadEnvironment{"token_one_character_repeated", "TESSARY_SIDECAR_TOKEN", std::string(64, 'a')},
        BadEnvironment{"parent_not_a_number", "TESSARY_PARENT_PID", "host"},
        BadEnvironment{"parent_negative", "TESSARY_PARENT_PID", "-5"},
        BadEnvironment{"parent_zero", "TESSARY_PARENT_PID", "0"},
        BadEnvironment{"issuer_not_an_address", "TESSARY_OPENAI_ISSUER", "auth.openai.com"},
        BadEnvironment{"backend_not_an_address", "TESSARY_CHATGPT_BACKEND", "chatgpt.com/backend-api"},
        BadEnvironment{"hosted_not_an_address", "TESSARY_HOSTED_URL", "tessary.dev"},
        BadEnvironment{"redirect_port_not_a_port", "TESSARY_OPENAI_REDIRECT_PORT", "70000"},
        BadEnvironment{"unity_editors_relative", "TESSARY_UNITY_EDITORS", "/opt/Unity:Unity/Hub/Editor"},
        BadEnvironment{"unreal_engines_relative", "TESSARY_UNREAL_ENGINES", "UE_5.4"},
        BadEnvironment{"adb_relative", "TESSARY_ADB", "platform-tools/adb"},
        BadEnvironment{"native_time_limit_zero", "TESSARY_NATIVE_TIME_LIMIT", "0"},
        BadEnvironment{"native_time_limit_not_a_number", "TESSARY_NATIVE_TIME_LIMIT", "30m"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parameterised by signal number; the lambda names the cases SIGTERM and SIGINT.
class AgentStopsOnSignal : public AgentStart, public ::testing::WithParamInterface<int> {};

TEST_P(AgentStopsOnSignal, ExitsCleanly) {
  AgentProcess agent({"--port", "0"}, env_);
  ASSERT_TRUE(agent.wait_ready()) << agent.err();
  // Sent only after the ready line, and both signals must end the service with exit code 0 rather
  // than by the signal itself.
  agent.send_signal(GetParam());
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending) << "the service did not stop";
  EXPECT_EQ(ending->signal, 0);
  EXPECT_EQ(ending->code, 0) << agent.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentStopsOnSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// StandInParent provides a live process whose pid is passed as TESSARY_PARENT_PID; the agent must
// serve while it runs and exit with code 0 once it ends.
TEST_F(AgentStart, StopsWhenItsParentEnds) {
  StandInParent parent;
  env_["TESSARY_PARENT_PID"] = std::to_string(parent.pid());
  AgentProcess agent({"--port", "0"}, env_);
  const auto port = agent.wait_ready();
  ASSERT_TRUE(port) << agent.err();
  EXPECT_EQ(health_status(*port), 200) << "the service must serve while its parent lives";

  parent.end();
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending) << "the service outlived its parent";
  EXPECT_EQ(ending->signal, 0);
  EXPECT_EQ(ending->code, 0) << agent.err();
}

// The pid is taken before end() but used after, so it names a process that is gone; the agent must
// exit with code 0 on its own, with no signal sent.
TEST_F(AgentStart, StopsAtOnceWhenItsParentIsAlreadyGone) {
  StandInParent parent;
  const pid_t gone = parent.pid();
  parent.end();
  env_["TESSARY_PARENT_PID"] = std::to_string(gone);
  AgentProcess agent({"--port", "0"}, env_);
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending) << "the service outlived its parent";
  EXPECT_EQ(ending->code, 0) << agent.err();
}

// The install id is read from /health, must be stored as install-id under TESSARY_HOME with a
// trailing newline, and must be reused by a later start with the same folder.
TEST_F(AgentStart, KeepsItsInstallIdAcrossStarts) {
  const auto state = dir_.path() / "state";
  env_["TESSARY_HOME"] = state.string();
  std::string first_id;
  {
    // The scope ends the first agent before the second starts, so the second can only get the id
    // from what the first left in the state folder.
    AgentProcess agent({"--port", "0"}, env_);
    const auto port = agent.wait_ready();
    ASSERT_TRUE(port) << agent.err();
    first_id = install_id_of(*port);
    stop_cleanly(agent);
  }
  ASSERT_FALSE(first_id.empty());
  EXPECT_EQ(read_text(state / "install-id"), first_id + "\n");

  AgentProcess again({"--port", "0"}, env_);
  const auto port = again.wait_ready();
  ASSERT_TRUE(port) << again.err();
  EXPECT_EQ(install_id_of(*port), first_id);

  // Another state folder is another installation.
  env_["TESSARY_HOME"] = (dir_.path() / "other").string();
  AgentProcess other({"--port", "0"}, env_);
  const auto other_port = other.wait_ready();
  ASSERT_TRUE(other_port) << other.err();
  // A fresh state folder must yield a different id.
  EXPECT_NE(install_id_of(*other_port), first_id);
}

TEST_F(AgentStart, KeepsItsStateInDotTessaryOfTheHomeFolder) {
  // Without TESSARY_HOME the state must go to .tessary under the HOME the agent was given.
  env_.erase("TESSARY_HOME");
  AgentProcess agent({"--port", "0"}, env_);
  const auto port = agent.wait_ready();
  ASSERT_TRUE(port) << agent.err();
  const auto id = install_id_of(*port);
  EXPECT_EQ(read_text(std::filesystem::path(env_["HOME"]) / ".tessary" / "install-id"), id + "\n");
}

TEST_F(AgentStart, FailsWithCode1WhenTheStateFolderCannotBeMade) {
  // A regular file stands where a parent folder is needed, so the state folder beneath it cannot
  // be created.
  const auto blocker = dir_.path() / "a-file";
  std::ofstream(blocker) << "not a folder";
  env_["TESSARY_HOME"] = (blocker / "state").string();
  AgentProcess agent({"--port", "0"}, env_);
  const auto ending = agent.wait_exit();
  ASSERT_TRUE(ending);
  // Exit code 1, as for a busy port, unlike the 2 for bad arguments or environment, and the error
  // must mention "state folder".
  EXPECT_EQ(ending->code, 1);
  EXPECT_NE(agent.err().find("state folder"), std::string::npos) << agent.err();
  EXPECT_EQ(agent.out().find("PORT="), std::string::npos) << agent.out();
}

}  // namespace
}  // namespace tessary::agent::testing
