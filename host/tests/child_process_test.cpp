// Child processes watched on the main loop: what they print arrives line by line, their end once, and the
// watching goes on when the handle is dropped. The children are small shell scripts.
#include "child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "main_loop.hpp"

namespace tessary {
namespace {

using testing::MainLoop;

// Everything one child reported, in order, as short texts: "out:…", "err:…", "exit:…", "read error".
struct Seen {
  // Every reported event as short text in arrival order; tests pick one kind out with of().
  std::vector<std::string> events;
  int ended = 0;
  // Turns false if any event callback runs after `ended` was called, so a test can check that the
  // end notification comes last.
  bool ended_after_every_event = true;

  // The callbacks capture `this`, so this Seen has to stay alive for as long as the loop can still
  // dispatch them.
  ChildProcess::Watch watch() {
    return {
        .event =
            [this](const ChildEvent& event) {
              if (ended > 0) ended_after_every_event = false;
              if (auto* out = std::get_if<StdoutLine>(&event)) events.push_back("out:" + out->bytes);
              if (auto* err = std::get_if<StderrLine>(&event)) events.push_back("err:" + err->bytes);
              if (std::holds_alternative<ReadError>(event)) events.push_back("read error");
              if (auto* end = std::get_if<Terminated>(&event)) {
                // Code and signal are each optional and print as "none" when absent: `exit 3`
                // gives "exit:3/none", a SIGTERM gives "exit:none/15".
                events.push_back("exit:" + (end->code ? std::to_string(*end->code) : "none") + "/" +
                                 (end->signal ? std::to_string(*end->signal) : "none"));
              }
            },
        .ended = [this] { ++ended; },
    };
  }
  // Keeps, in order, the events that start with `prefix`: of("out:") on {"out:a", "err:b",
  // "out:c"} gives {"out:a", "out:c"}.
  std::vector<std::string> of(const char* prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
};

// Runs the script through `/bin/sh -c`, so a case can use pipes, redirections, `exec` and `kill
// $$`.
ChildProcess::Command shell(const std::string& script) {
  return {"/bin/sh", {"-c", script}, {}};
}

struct OutputCase {
  const char* what;
  std::string script;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::string exit;
};

// Output is split only at "\n": a "\r" stays in the line, a last line without "\n" still arrives
// when the stream closes, and a 200000-byte line arrives whole.
TEST(ChildProcess, ReportsEveryLineOfBothStreamsAndHowItEnded) {
  const std::vector<OutputCase> cases{
      {"lines, a carriage return kept, a last line without its end",
       "printf 'a\\nb\\r\\nlast'; exit 3",
       {"out:a", "out:b\r", "out:last"},
       {},
       "exit:3/none"},
      {"both streams apart",
       "echo to-err >&2; echo to-out; echo again >&2",
       {"out:to-out"},
       {"err:to-err", "err:again"},
       "exit:0/none"},
      {"empty lines count", "printf '\\n\\n'", {"out:", "out:"}, {}, "exit:0/none"},
      {"bytes that are not UTF-8 pass unchanged",
       "printf 'a\\377b\\n'",
       {"out:a\xff"
        "b"},
       {},
       "exit:0/none"},
      {"a signal instead of an exit code", "echo bye; kill -TERM $$", {"out:bye"}, {}, "exit:none/15"},
      {"a line far longer than any buffer",
       "head -c 200000 /dev/zero | tr '\\0' x; echo; echo next",
       {"out:" + std::string(200000, 'x'), "out:next"},
       {},
       "exit:0/none"},
  };
  // Each case gets a fresh loop, so nothing left over from the previous child is dispatched during
  // the next one.
  for (const auto& c : cases) {
    MainLoop loop;
    Seen seen;
    std::string error;
    auto child = ChildProcess::spawn(shell(c.script), seen.watch(), error);
    ASSERT_TRUE(child) << error;
    // Runs until the end is reported; the 60 s limit in run_until only guards against a hang, so a
    // false result fails the case instead of blocking.
    ASSERT_TRUE(loop.run_until([&] { return seen.ended > 0; })) << c.what;
    EXPECT_EQ(seen.of("out:"), c.out) << c.what;
    EXPECT_EQ(seen.of("err:"), c.err) << c.what;
    EXPECT_EQ(seen.of("exit:"), std::vector<std::string>{c.exit}) << c.what;
    EXPECT_EQ(seen.of("read error"), std::vector<std::string>{}) << c.what;
    // Runs anything still pending, so a second end notification or a late event would show up in
    // the two checks below.
    loop.drain();
    EXPECT_EQ(seen.ended, 1) << c.what;
    EXPECT_TRUE(seen.ended_after_every_event) << c.what;
  }
}

TEST(ChildProcess, WatchingGoesOnWhenTheHandleIsDropped) {
  MainLoop loop;
  Seen seen;
  std::string error;
  auto child = ChildProcess::spawn(shell("echo first; exit 4"), seen.watch(), error);
  ASSERT_TRUE(child) << error;
  // Nothing is reported before the loop runs, so everything below comes after the handle is gone.
  child.reset();
  ASSERT_TRUE(loop.run_until([&] { return seen.ended > 0; }));
  // Unordered, because the test accepts the output line and the exit in either order.
  EXPECT_THAT(seen.events, ::testing::UnorderedElementsAre("out:first", "exit:4/none"));
}

TEST(ChildProcess, AKillEndsTheProcessOnceAndIsRefusedAfterwards) {
  MainLoop loop;
  Seen seen;
  std::string error;
  // `exec` makes the sleep take over the shell's process, so the pid that gets killed is the one
  // that is sleeping.
  auto child = ChildProcess::spawn(shell("echo started; exec sleep 600"), seen.watch(), error);
  ASSERT_TRUE(child) << error;
  EXPECT_GT(child->pid(), 0);
  // Waits for "started" so that the kill lands while the script is running.
  ASSERT_TRUE(loop.run_until([&] { return !seen.of("out:started").empty(); }));
  EXPECT_TRUE(child->kill());
  ASSERT_TRUE(loop.run_until([&] { return seen.ended > 0; }));
  // No exit code and SIGKILL's number as the signal, so kill() ends the process with SIGKILL.
  EXPECT_EQ(seen.of("exit:"), std::vector<std::string>{"exit:none/" + std::to_string(SIGKILL)});
  // Once the end has been reported, a second kill returns false.
  EXPECT_FALSE(child->kill()) << "the process is gone";
}

TEST(ChildProcess, TheLoopKeepsRunningWhileAChildIsSilent) {
  MainLoop loop;
  Seen seen;
  std::string error;
  auto child = ChildProcess::spawn(shell("exec sleep 600"), seen.watch(), error);
  ASSERT_TRUE(child) << error;
  {
    // The ticker fires every 5 ms; three ticks show the loop kept iterating while the child wrote
    // nothing.
    const MainLoop::Ticker ticker(loop, std::chrono::milliseconds(5));
    EXPECT_TRUE(loop.run_until([&] { return ticker.count() >= 3; }))
        << "nothing waits for the child's output";
  }
  EXPECT_TRUE(seen.events.empty());
  child->kill();
  ASSERT_TRUE(loop.run_until([&] { return seen.ended > 0; }));
}

TEST(ChildProcess, AMissingProgramFailsWithTheSystemsMessage) {
  MainLoop loop;
  std::string error;
  // An empty Watch is enough, because spawning fails before anything could be reported; `error`
  // carries the system's text for the missing file.
  EXPECT_FALSE(ChildProcess::spawn({"/nonexistent/tessary-agent", {}, {}}, {}, error));
  EXPECT_THAT(error, ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace tessary
