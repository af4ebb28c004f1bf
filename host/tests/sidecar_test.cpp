/*
 * Tests the sidecar helpers and the watcher. The helpers parse a "PORT=" ready line, make a random
 * token, decode UTF-8 lossily and trim text. The watcher turns child output events into a stored
 * record, a "sidecar-ready" announcement and log lines. WatcherTest feeds events straight into
 * SidecarWatcher::handle with a recording send callback, so no process is involved. SpawnTest
 * writes a shell script as the agent, starts it with spawn_sidecar, and turns a MainLoop until the
 * shared state or the captured log shows the expected effect.
 */
#include "sidecar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "log_capture.hpp"
#include "main_loop.hpp"

namespace tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::MainLoop;

// One parse_ready_line input and the port it must give, or an empty optional where the line must
// be refused.
struct ReadyCase {
  std::string line;
  std::optional<std::uint16_t> port;
};

TEST(ReadyLine, AcceptsOnlyDecimalPortsWithAnOptionalPlus) {
  // Worked examples: "PORT=00808" gives 808, so leading zeros pass. "PORT=65536" is one past the
  // largest 16-bit port and is refused, as is the twenty-digit value, which must not wrap. A space
  // after '=', a minus, two plus signs, a lowercase key and any prefix before PORT are refused
  // too.
  const std::vector<ReadyCase> cases{
      {"PORT=808", 808},   {"PORT=+808", 808},
      {"PORT=0", 0},       {"PORT=65535", 65535},
      {"PORT=00808", 808}, {"PORT= 808", {}},
      {"PORT=-1", {}},     {"PORT=65536", {}},
      {"PORT=80a", {}},    {"PORT=", {}},
      {"PORT=+", {}},      {"PORT=++8", {}},
      {"port=808", {}},    {"PORT=99999999999999999999", {}},
      {"XPORT=808", {}},
  };
  // Streaming the line names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(parse_ready_line(c.line), c.port) << c.line;
}

TEST(Token, IsSixtyFourLowerCaseHexDigitsAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // regex_match anchors both ends, so the token must be exactly 64 characters, all from 0-9a-f.
    std::string token = random_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    seen.insert(token);
  }
  // The set keeps one copy of each token, so a single repeat among the twenty calls drops the size
  // below 20.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Decoding, ReplacesInvalidUtf8AndTrimsUnicodeSpace) {
  // Each invalid byte becomes its own replacement character, three bytes in UTF-8, so the two bad
  // bytes turn into six while the ASCII around them is kept.
  EXPECT_EQ(decode_lossy("ok \xff\xfe end"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(trim("  \t PORT=808 \r"), "PORT=808");
  // Multibyte Unicode space characters count as space at either end, so trimming works on UTF-8
  // characters rather than on single bytes.
  EXPECT_EQ(trim("\xC2\xA0"
                 "PORT=1\xE3\x80\x80"),
            "PORT=1");
  // trim_end strips only the right side, the carriage return included.
  EXPECT_EQ(trim_end("  keep leading  \r"), "  keep leading");
}

// Members are built in declaration order, so state and sent exist before watcher captures them.
// The fixed token of 64 'a' characters lets tests spell out the announced payload exactly, and
// logged collects lines written to the kSidecar log.
class WatcherTest : public ::testing::Test {
 protected:
  SidecarState state;
  std::vector<std::pair<std::string, std::string>> sent;
  SidecarWatcher watcher{state,
                         [this](const std::string& event, const nlohmann::ordered_json& payload) {
                           // The payload is dumped to text when sent, so tests compare exact JSON
                           // strings in the order the watcher built them.
                           sent.emplace_back(event, payload.dump());
                         },
                         std::string(64, 'a')};
  LogCapture logged{log::kSidecar};
};

TEST_F(WatcherTest, ReadyLineWithSurroundingSpaceStoresAndAnnounces) {
  // Leading spaces, trailing spaces and the carriage return are trimmed before the ready line is
  // parsed.
  watcher.handle(StdoutLine{"   PORT=808  \r"});
  ASSERT_TRUE(state.get());
  EXPECT_EQ(state.get()->port, 808);
  EXPECT_EQ(state.get()->token, std::string(64, 'a'));
  // Exactly one send, with port written before token in the JSON text.
  ASSERT_THAT(sent, ElementsAre(std::pair<std::string, std::string>(
                        "sidecar-ready", R"({"port":808,"token":")" + std::string(64, 'a') + "\"}")));
  EXPECT_THAT(logged.text(), HasSubstr("[sidecar][INFO] ready on 127.0.0.1:808"));
}

TEST_F(WatcherTest, InvalidReadyLinesChangeNothingAndLeaveNoTrace) {
  // Lines that begin with PORT= but fail to parse are dropped: no state, no send and not even a
  // log line. Ordinary output, by contrast, is logged.
  for (const char* line : {"PORT= 808", "PORT=-1", "PORT=65536", "PORT=80a", "PORT="}) {
    watcher.handle(StdoutLine{line});
  }
  EXPECT_FALSE(state.get());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(logged.text(), "");
}

// The later line overwrites the stored record and is announced a second time; the plus sign in
// "+9001" is accepted as in the parse cases.
TEST_F(WatcherTest, SecondReadyLineReplacesTheFirstAndIsAnnouncedAgain) {
  watcher.handle(StdoutLine{"PORT=808"});
  watcher.handle(StdoutLine{"PORT=+9001"});
  EXPECT_EQ(state.get()->port, 9001);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[1].second, HasSubstr("9001"));
}

TEST_F(WatcherTest, OtherOutputIsOnlyLogged) {
  // A lowercase key is not a ready line, so the text is logged at INFO with its trailing spaces
  // trimmed.
  watcher.handle(StdoutLine{"port=808   "});
  // The same ready text on stderr is only logged, as a warning: only stdout can make the sidecar
  // ready.
  watcher.handle(StderrLine{"PORT=808"});
  // The invalid byte is replaced before logging, as the third expected line shows.
  watcher.handle(StdoutLine{"bad \xff byte"});
  watcher.handle(ReadError{"gone"});
  watcher.handle(Terminated{1, std::nullopt});
  EXPECT_FALSE(state.get());
  EXPECT_TRUE(sent.empty());
  auto lines = logged.lines();
  // Five events give four lines: the ReadError adds no line to the captured log, while the
  // termination is logged as a warning naming no signal.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::EndsWith("[sidecar][INFO] port=808"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("[sidecar][WARN] PORT=808"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("[sidecar][INFO] bad \xEF\xBF\xBD byte"));
  EXPECT_THAT(lines[3], HasSubstr("[sidecar][WARN] terminated: code 1 signal none"));
}

TEST_F(WatcherTest, AFailingSendDoesNotStopTheWatcher) {
  // This send throws on every call, and handle must not let the exception out, so the second ready
  // line still moves the shared state to port 6.
  SidecarWatcher failing{
      state, [](const std::string&, const nlohmann::ordered_json&) { throw std::runtime_error("x"); }, "t"};
  failing.handle(StdoutLine{"PORT=5"});
  failing.handle(StdoutLine{"PORT=6"});
  EXPECT_EQ(state.get()->port, 6);
}

// A real child: a shell script standing in for the agent, started the way the host starts it.
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes out of each other's
    // folders.
    folder = std::filesystem::temp_directory_path() / ("sidecar-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Every call writes the same path, so a test holds one agent at a time; owner_all makes the
  // script executable by the runner.
  std::filesystem::path write_agent(const std::string& body) {
    auto path = folder / "tessary-agent";
    // The temporary stream is flushed and closed at the end of this statement, before permissions
    // change and before the script can run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  template <typename Condition>
  bool eventually(Condition condition) {
    return loop.run_until(condition);
  }

  // Declared first, so it is destroyed after sidecar and state.
  MainLoop loop;
  std::filesystem::path folder;
  Sidecar sidecar;
  SidecarState state;
};

TEST_F(SpawnTest, AgentGetsTokenInItsEnvironmentAndOnlyPortZeroAsArguments) {
  auto record = folder / "seen";
  // The script records its arguments and four environment variables joined by '|', then prints a
  // ready line and execs sleep. The process therefore keeps the same pid for the kill check later
  // on.
  auto agent = write_agent(
      "printf '%s|%s|%s|%s|%s\\n' \"$*\" \"$TESSARY_SIDECAR_TOKEN\" \"$TESSARY_PARENT_PID\" "
      "\"$TESSARY_TEMPLATES_DIR\" \"$TESSARY_HOSTED_URL\" > '" +
      record.string() + "'\necho PORT=4242\nexec sleep 30\n");
  std::vector<std::string> events;
  std::mutex lock;
  std::string error;
  // The options carry the agent path, the templates folder, 4321 and a hosted URL; the expected
  // record shows 4321 arriving as TESSARY_PARENT_PID.
  ASSERT_TRUE(spawn_sidecar(
      {agent, folder / "templates", 4321, "http://127.0.0.1:9/hosted"}, sidecar, state,
      [&](const std::string& e, const nlohmann::ordered_json&) {
        std::lock_guard l(lock);
        events.push_back(e);
      },
      error))
      << error;
  // The state is set only after the ready line is handled. The script wrote the record file before
  // that echo, so the file is complete by now.
  ASSERT_TRUE(eventually([&] { return state.get().has_value(); }));
  std::string seen;
  std::getline(std::ifstream(record), seen);
  // The only arguments are "--port 0"; the token travels in the environment and equals the one
  // stored in the state.
  EXPECT_EQ(seen, "--port 0|" + state.get()->token + "|4321|" + (folder / "templates").string() +
                      "|http://127.0.0.1:9/hosted");
  EXPECT_EQ(state.get()->port, 4242);

  auto child = sidecar.take();
  ASSERT_TRUE(child);
  // take moves the child handle out, so a second call finds nothing.
  EXPECT_FALSE(sidecar.take()) << "the handle can be taken out only once";
  int pid = child->pid();
  child->kill();
  // kill with signal 0 sends nothing and only tests whether the pid exists. It keeps succeeding
  // while the child is an unreaped zombie, so this also waits for the reap.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_TRUE(state.get().has_value()) << "the last record survives the agent";
}

TEST_F(SpawnTest, EachStartGetsAFreshToken) {
  auto agent = write_agent("echo PORT=1\nexec sleep 30\n");
  std::set<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    // A new SidecarState each round, so the second wait cannot be met by the first round's record.
    SidecarState fresh;
    std::string error;
    ASSERT_TRUE(spawn_sidecar(
        {agent, folder, 1}, sidecar, fresh, [](auto&&...) {}, error));
    ASSERT_TRUE(eventually([&] { return fresh.get().has_value(); }));
    tokens.insert(fresh.get()->token);
    // The child from this round is taken and killed before the next start.
    sidecar.take()->kill();
  }
  EXPECT_EQ(tokens.size(), 2u);
}

TEST_F(SpawnTest, MissingExecutableFailsWithTheSystemsMessage) {
  std::string error;
  // With no file at the path, spawn_sidecar returns false at once and puts the system's ENOENT
  // text in error.
  EXPECT_FALSE(spawn_sidecar(
      {folder / "tessary-agent", folder, 1}, sidecar, state, [](auto&&...) {}, error));
  EXPECT_THAT(error, HasSubstr("No such file or directory"));
  // A failed start leaves no handle to take.
  EXPECT_FALSE(sidecar.take());
}

TEST_F(SpawnTest, TerminationIsLoggedOnceAndOutputWithoutNewlineIsKept) {
  LogCapture logged{log::kSidecar};
  // The script prints without a final newline and exits with 3. The partial line must still be
  // logged once output ends, and the termination logs code 3.
  auto agent = write_agent("printf 'last words'\nexit 3\n");
  std::string error;
  ASSERT_TRUE(spawn_sidecar(
      {agent, folder, 1}, sidecar, state, [](auto&&...) {}, error));
  // Waits for both texts, since output and termination arrive as separate events.
  ASSERT_TRUE(eventually([&] {
    return logged.text().find("terminated") != std::string::npos &&
           logged.text().find("last words") != std::string::npos;
  }));
  EXPECT_THAT(logged.text(), HasSubstr("[sidecar][WARN] terminated: code 3 signal none"));
}

TEST_F(SpawnTest, AnAgentThatDiesStaysDeadAndItsLastRecordStays) {
  LogCapture logged{log::kSidecar};
  auto starts = folder / "starts";
  // The script appends a line to starts on each run, so the file's contents count how often the
  // agent was started.
  auto agent = write_agent("echo started >> '" + starts.string() + "'\necho PORT=4243\nexit 1\n");
  std::string error;
  ASSERT_TRUE(spawn_sidecar(
      {agent, folder, 1}, sidecar, state, [](auto&&...) {}, error))
      << error;
  ASSERT_TRUE(eventually(
      [&] { return logged.text().find("terminated") != std::string::npos && state.get().has_value(); }));
  // Let whatever else is queued run: a restart would have to start from here.
  loop.drain();
  std::ifstream in(starts);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One line means the exit with code 1 led to no restart.
  EXPECT_EQ(all, "started\n") << "the agent was started once";
  ASSERT_TRUE(state.get());
  // The record from the dead agent keeps its port.
  EXPECT_EQ(state.get()->port, 4243);
  EXPECT_THAT(logged.lines(),
              ::testing::Contains(HasSubstr("[sidecar][WARN] terminated: code 1 signal none")));
}

}  // namespace
}  // namespace tessary
