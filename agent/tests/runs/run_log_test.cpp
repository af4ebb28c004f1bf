// The event log of a run: what reaches the file, and what a restart reads back.

#include "runs/run_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Json event(const std::string& text) {
  return Json{{"type", "text"}, {"text", text}};
}

TEST(RunLog, EveryEventIsOneLineInTheFileBeforeReadersSeeIt) {
  TempDir dir;
  const fs::path file = dir.path() / "events.jsonl";
  RunLog log("r1", file);
  EXPECT_EQ(log.last_seq(), -1);
  EXPECT_EQ(log.state(), "queued");
  EXPECT_EQ(log.append(Json{{"type", "run_state"}, {"state", "running"}}), 0);
  EXPECT_EQ(log.append(event("line one\nline two")), 1);

  // What a reader gets is already in the file, whole.
  const auto seen = log.after(-1);
  ASSERT_EQ(seen.size(), 2u);
  const std::string text = read_text(file);
  EXPECT_EQ(text, seen[0].line + "\n" + seen[1].line + "\n");
  const Json second = Json::parse(seen[1].line);
  EXPECT_EQ(second["runId"], "r1");
  EXPECT_EQ(second["seq"], 1);
  EXPECT_TRUE(second["ts"].is_number_integer());
  EXPECT_EQ(second["event"], event("line one\nline two"));
  EXPECT_EQ(seen[1].kind, "text");
  EXPECT_EQ(log.state(), "running");
  EXPECT_EQ(log.after(0).size(), 1u);
  EXPECT_TRUE(log.after(1).empty());
}

TEST(RunLog, ARestartReadsTheLogAndGoesOnNumbering) {
  TempDir dir;
  const fs::path file = dir.path() / "events.jsonl";
  {
    RunLog log("r1", file);
    log.append(Json{{"type", "run_state"}, {"state", "running"}});
    log.append(event("a"));
    log.append(Json{{"type", "run_state"}, {"state", "completed"}});
  }
  RunLog again("r1", file);
  EXPECT_EQ(again.last_seq(), 2);
  EXPECT_EQ(again.state(), "completed");
  EXPECT_EQ(again.append(event("b")), 3);
  EXPECT_EQ(Json::parse(again.events_json()).size(), 4u);
}

// What a crash can leave behind, and what is read back from it.
TEST(RunLog, ACrashLeftoverIsDroppedWithoutLosingTheEventsBeforeIt) {
  struct Case {
    const char* what;
    std::string tail;  // written after two good lines
    long long last_seq;
  };
  const std::vector<Case> cases = {
      {"a last line cut short", R"({"runId":"r1","seq":2,"ts":5,"event":{"type":"te)", 1},
      {"a last line of garbage", "\x01\x02garbage\n", 1},
      {"a line that repeats a seq",
       R"({"runId":"r1","seq":1,"ts":5,"event":{"type":"text"}})"
       "\n",
       1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "events.jsonl";
    {
      RunLog log("r1", file);
      log.append(Json{{"type", "run_state"}, {"state", "running"}});
      log.append(event("kept"));
    }
    const std::string good = read_text(file);
    std::ofstream(file, std::ios::app | std::ios::binary) << c.tail;

    RunLog again("r1", file);
    EXPECT_EQ(again.last_seq(), c.last_seq) << c.what;
    EXPECT_EQ(again.state(), "running") << c.what;
    EXPECT_EQ(again.append(event("next")), c.last_seq + 1) << c.what;
    // The next event starts on a line of its own, so the file reads whole after another restart.
    RunLog third("r1", file);
    EXPECT_EQ(third.last_seq(), c.last_seq + 1) << c.what;
    EXPECT_EQ(Json::parse(third.after(c.last_seq).at(0).line)["event"], event("next")) << c.what;
    EXPECT_EQ(read_text(file).rfind(good, 0), 0u) << c.what;
  }
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A log is held open only while its run is driven; readers get the same answers either way.
TEST(RunLog, AHeldLogAndAReleasedOneAnswerAlikeAndOnlyTheHeldOneStaysOpen) {
  TempDir dir;
  const std::size_t before = open_descriptors();
  RunLog log("r1", dir.path() / "events.jsonl");
  EXPECT_EQ(open_descriptors(), before) << "a log that is not held keeps its file open";
  log.append(Json{{"type", "run_state"}, {"state", "queued"}});
  log.hold();
  EXPECT_EQ(open_descriptors(), before + 1);
  log.append(Json{{"type", "run_state"}, {"state", "running"}});
  log.append(event("a"));
  log.append(event("b"));

  const auto answers = [&] {
    return std::make_tuple(log.after(1).size(), log.of_kinds({"run_state"}).size(), log.has_seq(2),
                           log.has_seq(4), log.events_json(), log.state(), log.last_seq());
  };
  const auto held = answers();
  log.release();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(answers(), held);

  // Appends after the run (a rating) still reach the file and the readers.
  EXPECT_EQ(log.append(event("c")), 4);
  EXPECT_EQ(log.after(3).size(), 1u);
  EXPECT_EQ(open_descriptors(), before);
}

// An event stream waits without a thread: the log tells it of each new event and of its close.
TEST(RunLog, SubscribersAreToldOfTheNextEventAndOfTheClose) {
  TempDir dir;
  RunLog log("r1", dir.path() / "events.jsonl");
  log.append(event("a"));
  int told = 0;
  const auto subscription = log.subscribe([&told] { ++told; });
  log.append(event("b"));
  EXPECT_EQ(told, 1);
  std::vector<LoggedEvent> got = log.after(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 1);

  log.close();
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(log.after(1).empty());
  EXPECT_TRUE(log.closed());
  EXPECT_THROW(log.append(event("c")), std::logic_error);
  log.unsubscribe(subscription);
}

}  // namespace
}  // namespace tessary::agent::runs
