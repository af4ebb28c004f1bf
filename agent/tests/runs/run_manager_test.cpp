// Runs driven by a stand-in engine: the queue, commands, restarts, undo, ratings and the figures told about
// them. The real engine with the scripted model is in run_http_test.cpp.

#include "runs/run_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "api_status.hpp"
#include "files/history.hpp"
#include "runs/revert.hpp"
#include "runs/run_reports.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using testing::status_of;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Each polling wait gives up after this long and returns what it last saw, so a hung run fails its
// assertion with the state it was stuck in rather than blocking the test binary.
constexpr std::chrono::seconds kPatience{15};

// Reads in binary mode so the text compares byte for byte with what was written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a path such as runs/crashed1/run.json can be written into a
// fresh temporary folder; an existing file is truncated.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes a project file the way an engine does and logs it.
void write_file(RunChannel& channel, const fs::path& folder, const std::string& path,
                const std::string& code) {
  const fs::path file = folder / path;
  // The previous content must be read before the write: reading after would record the new code as
  // "before". A file that did not exist gives null, which undo treats as a file the run created
  // and deletes; a string is content to restore.
  const Json before = fs::exists(file) ? Json(read_text(file)) : Json(nullptr);
  write_text(file, code);
  channel.emit(Json{{"type", "fragment_update"}, {"filePath", path}, {"code", code}, {"before", before}});
}

// An in-memory project store with two locks: mutex_ guards the projects and the lookup count,
// watchers_mutex_ guards the callbacks. set and remove drop mutex_ before calling tell, so a
// watcher that calls back into lookup() can take mutex_ again without deadlock.
class Projects {
 public:
  // Starts with one project, p1, whose installation is already "done", at the given folder.
  explicit Projects(fs::path folder) { set("p1", "done", std::move(folder)); }
  // Changes the project, then tells the watchers the way the store does after an installation step.
  void set(const std::string& id, const std::string& install, fs::path folder = {}) {
    {
      std::lock_guard lock(mutex_);
      auto& project = projects_[id];
      // An empty folder keeps the project's current one: set("p1", "running") changes only the
      // install state. For a new id, operator[] made a default entry, so its folder stays empty
      // unless one is passed.
      project = ProjectInfo{id, "Scene", "react-xr", install, folder.empty() ? project.folder : folder};
    }
    tell();
  }
  void remove(const std::string& id) {
    {
      std::lock_guard lock(mutex_);
      projects_.erase(id);
    }
    tell();
  }
  // The returned function registers a callback and hands back a handle: a shared_ptr with a null
  // pointer whose deleter clears that callback's slot when the last copy of the handle is dropped.
  InstallWatch watch() {
    return [this](std::function<void()> changed) -> std::shared_ptr<void> {
      std::lock_guard lock(watchers_mutex_);
      watchers_.push_back(std::move(changed));
      const std::size_t index = watchers_.size() - 1;
      // Slots are nulled rather than erased, so the index captured by every other handle still
      // points at its own callback; tell skips the null slots.
      return std::shared_ptr<void>(nullptr, [this, index](void*) {
        std::lock_guard lock(watchers_mutex_);
        watchers_[index] = nullptr;
      });
    };
  }
  // Only successful finds are counted; an unknown id returns nullopt without touching the count.
  // The queue test uses the count to see that a waiting run looked at its project again.
  ProjectLookup lookup() {
    return [this](const std::string& id) -> std::optional<ProjectInfo> {
      std::lock_guard lock(mutex_);
      const auto found = projects_.find(id);
      if (found == projects_.end()) return std::nullopt;
      ++looked_up_;
      return found->second;
    };
  }
  // Lookups happen on the manager's threads, so the count is read under the same lock that guards
  // its increments.
  int looked_up() {
    std::lock_guard lock(mutex_);
    return looked_up_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, ProjectInfo> projects_;
  int looked_up_ = 0;
  std::mutex watchers_mutex_;
  std::vector<std::function<void()>> watchers_;

  // Callbacks run while watchers_mutex_ is held, so a callback must not register or drop a watch
  // from inside itself.
  void tell() {
    std::lock_guard lock(watchers_mutex_);
    for (const auto& changed : watchers_)
      if (changed) changed();
  }
};

// Builds the body that parse_run_request reads. Each top-level key of extra is added or replaces
// the default, e.g. {"projectId", "p2"} points the run at p2. The provider block carries a key
// that the first test checks never reaches the disk.
Json request(const std::string& prompt, const Json& extra = Json::object()) {
  Json body{{"prompt", prompt},
            {"projectId", "p1"},
            {"engine", "pi"},
            {"provider", {{"provider", "openai"}, {"modelId", "gpt-test"}, {"apiKey", "sk-secret-1"}}}};
  for (const auto& [key, value] : extra.items()) body[key] = value;
  return body;
}

// A real RunManager over a temporary folder, fed by Projects for lookups and install watches, with
// an engine function each test may replace.
class RunsWithStandInEngine : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_); }

  // Built on first use, so a test can set engine_ and its projects before any run exists. The
  // engine is wrapped to count calls and to read engine_ only when a run starts, so reassigning
  // engine_ between runs changes later runs.
  RunManager& manager() {
    if (!manager_) {
      manager_.emplace(RunManager::Options{dir_.path() / "runs", dir_.path(), projects_.lookup(),
                                           [this](const RunRequest& r, const RunProject& p, RunChannel& c) {
                                             ++engine_calls_;
                                             return engine_(r, p, c);
                                           },
                                           projects_.watch()});
    }
    return *manager_;
  }

  // Reads the body the way the route does, then starts the run.
  std::string create(const Json& body) { return manager().create(parse_run_request(body)); }

  // Resetting first runs the destructor of the old manager; the new one is built on the same runs
  // folder, so the test sees only what a fresh start reads back from disk.
  void restart() {
    manager_.reset();
    manager();
  }

  // Waits for the run's state to be `state` (any terminal one when empty); returns it.
  std::string wait_state(const std::string& id, const std::string& state = "") {
    RunLog& log = manager().find(id)->log();
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      const std::string now = log.state();
      if (state.empty() ? is_terminal_state(now) : now == state) return now;
      if (Clock::now() >= deadline) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Whole logged entries (runId, seq, ts, event); of_kind below unwraps just the inner event.
  std::vector<Json> events(const std::string& id) { return manager().find(id)->log().events(); }

  std::vector<Json> of_kind(const std::string& id, const std::string& kind) {
    std::vector<Json> out;
    for (const Json& e : events(id))
      if (e["event"]["type"] == kind) out.push_back(e["event"]);
    return out;
  }

  // Declaration order matters: project_ is built from dir_, and projects_ from project_.
  TempDir dir_;
  fs::path project_ = dir_.path() / "project";
  Projects projects_{project_};
  // By default a run completes at once and emits nothing of its own.
  std::function<EngineOutcome(const RunRequest&, const RunProject&, RunChannel&)> engine_ =
      [](const RunRequest&, const RunProject&, RunChannel&) { return EngineOutcome::completed; };
  // Atomic because the engine runs on the manager's threads while the test thread reads the count.
  std::atomic<int> engine_calls_{0};
  // Declared last so it is destroyed first, dropping its install watch and its calls into engine_
  // before Projects and the engine function are gone.
  std::optional<RunManager> manager_;
};

TEST_F(RunsWithStandInEngine, ARunIsKeptWithoutSecretsAndListedNewestFirst) {
  engine_ = [](const RunRequest& r, const RunProject& p, RunChannel& c) {
    c.emit(Json{{"type", "text"}, {"text", r.prompt + " in " + p.name}});
    return EngineOutcome::completed;
  };
  // The plugin, github and spending fields carry secret-looking values; the experiment field is
  // plain data that must be kept.
  const std::string first = create(request("Add a cube", {{"plugins", {{"x", {{"TOKEN", "sk-secret-2"}}}}},
                                                          {"github", {{"token", "sk-secret-3"}}},
                                                          {"spending", {{"walletKey", "sk-secret-4"}}},
                                                          {"experiment", {{"key", "e1"}, {"arm", "b"}}}}));
  EXPECT_EQ(wait_state(first), "completed");
  const std::string second = create(request("Make it red"));
  EXPECT_EQ(wait_state(second), "completed");

  // Arguments are a project filter and whether comparison arms are listed; newest run comes first.
  const Json list = manager().list(std::nullopt, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second);
  EXPECT_EQ(list[1]["prompt"], "Add a cube");
  EXPECT_EQ(list[1]["state"], "completed");
  EXPECT_TRUE(manager().list(std::string("p2"), false).empty());
  // A run of a comparison is listed only when arms are asked for.
  const std::string arm = create(request("Compare", {{"arm", "arm-1"}}));
  EXPECT_EQ(wait_state(arm), "completed");
  // The arm run is hidden when arms are not asked for, so the plain list still has two runs.
  EXPECT_EQ(manager().list(std::nullopt, false).size(), 2u);
  const Json with_arms = manager().list(std::string("p1"), true);
  ASSERT_EQ(with_arms.size(), 3u);
  EXPECT_EQ(with_arms[0]["id"], arm);
  EXPECT_EQ(with_arms[0]["arm"], "arm-1");

  std::vector<std::string> kinds;
  for (const Json& e : events(first)) kinds.push_back(e["event"]["type"]);
  // The two run_state events before the text are queued and running, then completed closes the
  // run.
  EXPECT_EQ(kinds, (std::vector<std::string>{"run_state", "run_state", "text", "run_state"}));
  EXPECT_EQ(of_kind(first, "text")[0]["text"], "Add a cube in Scene");

  // Nothing the run was given in secret reaches the disk.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "runs")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_text(entry.path()).find("sk-secret"), std::string::npos) << entry.path();
  }
  const RunRecord& record = manager().find(first)->record();
  // The stored request keeps the experiment; the record keeps the model id from the provider
  // block.
  EXPECT_EQ(manager().find(first)->request()["experiment"], Json({{"key", "e1"}, {"arm", "b"}}));
  EXPECT_EQ(record.model, "gpt-test");
}

TEST_F(RunsWithStandInEngine, ARunWaitsQueuedWhileItsPackagesInstallAndCanBeCancelledThere) {
  // With installation still running, new runs must wait in the queue.
  projects_.set("p1", "running");
  const std::string waiting = create(request("Add a cube"));
  const std::string cancelled = create(request("Never mind"));
  // Still queued after the project was looked at again and again: each installation step wakes the run,
  // and nothing else does (there is no polling to wait out).
  const int before = projects_.looked_up();
  const auto deadline = Clock::now() + kPatience;
  // Each set fires the watchers; the loop stops once six more successful lookups happened or
  // patience runs out, and the ASSERT below fails the test if wakes never led to lookups.
  while (projects_.looked_up() < before + 6 && Clock::now() < deadline) {
    projects_.set("p1", "running");
    std::this_thread::yield();
  }
  ASSERT_GE(projects_.looked_up(), before + 6);
  EXPECT_EQ(manager().find(waiting)->log().state(), "queued");
  EXPECT_EQ(engine_calls_, 0);

  // A queued run is cancelled without the engine ever being called.
  manager().cancel(cancelled);
  EXPECT_EQ(wait_state(cancelled), "cancelled");
  EXPECT_EQ(engine_calls_, 0);

  // Finishing installation wakes the waiting run; the cancelled one stays ended, so the engine
  // runs exactly once.
  projects_.set("p1", "done");
  EXPECT_EQ(wait_state(waiting), "completed");
  EXPECT_EQ(engine_calls_, 1);
  std::vector<std::string> states;
  for (const Json& e : of_kind(waiting, "run_state")) states.push_back(e["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"queued", "running", "completed"}));
}

TEST_F(RunsWithStandInEngine, AQueuedRunWhoseProjectIsDeletedEndsFailed) {
  // p2 shares the project folder but is still installing, so its run stays queued.
  projects_.set("p2", "pending", project_);
  const std::string id = create(request("Add a cube", {{"projectId", "p2"}}));
  ASSERT_EQ(manager().find(id)->log().state(), "queued");
  // Removing fires the watchers; the queued run finds its project missing and fails before any
  // engine call.
  projects_.remove("p2");
  EXPECT_EQ(wait_state(id), "failed");
  EXPECT_EQ(of_kind(id, "error").at(0)["message"], "The project of this run is gone.");
  EXPECT_EQ(engine_calls_, 0);
}

TEST_F(RunsWithStandInEngine, SteeringApprovalsAndCancelReachTheEngine) {
  std::promise<std::vector<std::string>> steered;
  engine_ = [&](const RunRequest&, const RunProject&, RunChannel& c) {
    c.emit(Json{{"type", "approval_required"}, {"toolCallId", "call_1"}, {"name", "run_command"}});
    // Blocks the engine thread until the manager approves or denies call_1.
    const bool allowed = c.wait_for_approval("call_1");
    c.emit(Json{{"type", "approval_resolved"}, {"toolCallId", "call_1"}, {"approved", allowed}});
    // Hands the steering collected so far to the test thread through the promise.
    steered.set_value(c.take_steering());
    c.emit(Json{{"type", "approval_required"}, {"toolCallId", "call_2"}, {"name", "run_command"}});
    const bool second = c.wait_for_approval("call_2");  // ends with the cancel
    c.emit(Json{{"type", "approval_resolved"}, {"toolCallId", "call_2"}, {"approved", second}});
    return c.cancel_token().cancelled() ? EngineOutcome::cancelled : EngineOutcome::completed;
  };
  const std::string id = create(request("Add a cube"));
  RunLog& log = manager().find(id)->log();
  // Polls the log for an event of the given kind carrying the given toolCallId, up to kPatience.
  const auto wait_for = [&](const std::string& kind, const std::string& call) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      for (const Json& e : log.events())
        if (e["event"]["type"] == kind && e["event"].value("toolCallId", "") == call) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(wait_for("approval_required", "call_1"));
  // Steering is sent while the engine is still blocked on call_1, so it is already queued when
  // take_steering runs after the approval below. The text is trimmed and also logged as a text
  // event prefixed with "**You:** ".
  manager().steer(id, "  make it blue  ");
  std::string message;
  // An approval for a call the run never asked about is 404; steering that is only blank is 400.
  EXPECT_EQ(status_of([&] { manager().approve(id, "call_9", true); }, &message), 404) << message;
  EXPECT_EQ(status_of([&] { manager().steer(id, " "); }), 400);
  manager().approve(id, "call_1", false);
  EXPECT_EQ(steered.get_future().get(), std::vector<std::string>{"make it blue"});
  EXPECT_EQ(of_kind(id, "text").at(0)["text"], "**You:** make it blue");
  EXPECT_EQ(of_kind(id, "approval_resolved").at(0)["approved"], false);

  // Cancelling also releases the pending wait on call_2.
  manager().cancel(id);
  EXPECT_EQ(wait_state(id), "cancelled");
  // Commands to a run that has ended.
  for (const auto& command :
       std::vector<std::function<void()>>{[&] { manager().cancel(id); }, [&] { manager().steer(id, "more"); },
                                          [&] { manager().approve(id, "call_2", true); }}) {
    // Cancel, steer and approve on an ended run all give 409 with the same message.
    EXPECT_EQ(status_of(command, &message), 409);
    EXPECT_EQ(message, "This run has already ended.");
  }
  EXPECT_EQ(status_of([&] { manager().cancel("nosuch"); }), 404);
}

TEST_F(RunsWithStandInEngine, AFailingOrThrowingEngineEndsTheRunFailedAndAnUnknownProjectIsRefused) {
  engine_ = [](const RunRequest&, const RunProject&, RunChannel&) -> EngineOutcome {
    // A thrown exception ends the run failed, its message kept after the "The agent failed: "
    // prefix.
    throw std::runtime_error("boom");
  };
  const std::string id = create(request("Add a cube"));
  EXPECT_EQ(wait_state(id), "failed");
  EXPECT_EQ(of_kind(id, "error").at(0)["message"], "The agent failed: boom");

  // An unknown project is refused at creation with 404; a body without a prompt is 400.
  EXPECT_EQ(status_of([&] { create(request("x", {{"projectId", "p2"}})); }), 404);
  EXPECT_EQ(status_of([&] { create(Json{{"projectId", "p1"}}); }), 400);
}

TEST_F(RunsWithStandInEngine, ARunThatWasGoingWhenTheServiceStoppedComesBackFailed) {
  std::promise<void> started;
  engine_ = [&](const RunRequest&, const RunProject&, RunChannel& c) {
    c.emit(Json{{"type", "text"}, {"text", "working"}});
    started.set_value();
    while (!c.cancel_token().cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return EngineOutcome::cancelled;
  };
  const std::string stopped = create(request("Add a cube"));
  // Waits until the engine has started and logged its text, so the run is truly running before the
  // restart.
  started.get_future().get();

  // A run a crash left behind: its log ends while it was running, the last line cut short.
  const fs::path crashed = dir_.path() / "runs" / "crashed1";
  write_text(crashed / "run.json",
             Json{{"id", "crashed1"}, {"projectId", "p1"}, {"prompt", "Old"}, {"createdAt", 5}}.dump());
  write_text(crashed / "events.jsonl",
             R"({"runId":"crashed1","seq":0,"ts":5,"event":{"type":"run_state","state":"running"}})"
             "\n"
             R"({"runId":"crashed1","seq":1,"ts":6,"event":{"type":"te)");

  // The new manager reads both runs back from disk.
  restart();
  // Both the run stopped by the restart and the crashed one end failed with exactly one error
  // carrying kInterrupted.
  for (const std::string& id : {stopped, std::string("crashed1")}) {
    EXPECT_EQ(manager().find(id)->log().state(), "failed") << id;
    const auto errors = of_kind(id, "error");
    ASSERT_EQ(errors.size(), 1u) << id;
    EXPECT_EQ(errors[0]["message"], kInterrupted);
  }
  EXPECT_EQ(of_kind(stopped, "text").at(0)["text"], "working");
  const auto crashed_events = events("crashed1");
  // The cut line is dropped, leaving seq 0 as the last good one; the restart then appends two
  // events, which take seq 1 and 2.
  EXPECT_EQ(crashed_events.back()["seq"], 2);
  // Neither run is an arm, so both are listed.
  EXPECT_EQ(manager().list(std::nullopt, false).size(), 2u);
}

TEST_F(RunsWithStandInEngine, AVersionIsRecordedWhenTheRunChangedFiles) {
  write_text(project_ / "index.html", "<p>start</p>");
  // A first version to compare against, so the run's change makes a second one.
  record_version(project_, "Start", "");
  engine_ = [&](const RunRequest&, const RunProject& p, RunChannel& c) {
    write_file(c, p.folder, "index.html", "<p>cube</p>");
    return EngineOutcome::completed;
  };
  // The version message is the prompt's first line only.
  EXPECT_EQ(wait_state(create(request("Add a cube\nand more words"))), "completed");
  const auto versions = list_versions(project_, 5);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].message, "Add a cube");
  EXPECT_EQ(versions[0].engine, "pi");

  // A run that writes no file adds no version.
  engine_ = [](const RunRequest&, const RunProject&, RunChannel&) { return EngineOutcome::completed; };
  EXPECT_EQ(wait_state(create(request("Just talk"))), "completed");
  EXPECT_EQ(list_versions(project_, 5).size(), 2u);
}

class UndoOfARun : public RunsWithStandInEngine {
 protected:
  // A run that edits a.txt twice, makes new.txt, edits b.txt after the first edit, and logs a file whose
  // content before it does not know and one whose path the project does not allow.
  std::string run_edits() {
    write_text(project_ / "a.txt", "a0");
    write_text(project_ / "b.txt", "b0");
    engine_ = [](const RunRequest&, const RunProject& p, RunChannel& c) {
      write_file(c, p.folder, "a.txt", "a1");  // seq 2
      write_file(c, p.folder, "a.txt", "a2");  // seq 3
      write_file(c, p.folder, "new.txt", "n1");
      write_file(c, p.folder, "b.txt", "b1");
      // No "before" value, so undo cannot know what to restore and reports it as unknown.
      c.emit(Json{{"type", "fragment_update"}, {"filePath", "c.txt"}, {"code", "c1"}});
      c.emit(
          Json{{"type", "fragment_update"}, {"filePath", "../outside.txt"}, {"code", "x"}, {"before", "y"}});
      return EngineOutcome::completed;
    };
    const std::string id = create(request("Edit"));
    EXPECT_EQ(wait_state(id), "completed");
    return id;
  }

  // after is the seq after which changes are undone (nullopt undoes the whole run); force also
  // overwrites files changed since the run.
  Json undo(const std::string& id, std::optional<long long> after, bool force) {
    return revert_run(*manager().find(id), project_, after, force);
  }
};

TEST_F(UndoOfARun, TheWholeRunGoesBackAndIsLoggedAndRecorded) {
  const std::string id = run_edits();
  // a.txt goes back to its first "before" (a0) although the run edited it twice; new.txt had a
  // null "before", so it is deleted.
  const Json result = undo(id, std::nullopt, false);
  EXPECT_EQ(result, Json::parse(R"({"restored":["a.txt","b.txt"],"deleted":["new.txt"],
                                    "unknown":["c.txt","../outside.txt"],"conflicts":[]})"));
  EXPECT_EQ(read_text(project_ / "a.txt"), "a0");
  EXPECT_EQ(read_text(project_ / "b.txt"), "b0");
  EXPECT_FALSE(fs::exists(project_ / "new.txt"));
  EXPECT_EQ(of_kind(id, "reverted").at(0)["files"], Json::parse(R"(["a.txt","b.txt","new.txt"])"));
  // The undo itself is recorded as a new version naming the run's prompt.
  EXPECT_EQ(list_versions(project_, 1).at(0).message, "Undo the run \"Edit\"");

  // Undoing again finds everything as it was: nothing changes and nothing more is logged.
  const Json again = undo(id, std::nullopt, false);
  EXPECT_EQ(again["restored"], Json::array());
  EXPECT_EQ(again["deleted"], Json::array());
  EXPECT_EQ(again["conflicts"], Json::array());
  EXPECT_EQ(of_kind(id, "reverted").size(), 1u);
}

TEST_F(UndoOfARun, AfterAPointOnlyLaterChangesGoAndAFileChangedSinceIsLeftUnlessForced) {
  const std::string id = run_edits();
  // b.txt no longer holds b1, the code the run left, so undo treats it as changed since the run.
  write_text(project_ / "b.txt", "b edited by hand");

  // Seq 2 is kept: a.txt returns to a1, the "before" of seq 3, new.txt goes, and the hand-edited
  // b.txt is only reported as a conflict.
  const Json kept = undo(id, 2, false);  // after the first edit of a.txt
  EXPECT_EQ(kept["restored"], Json::parse(R"(["a.txt"])"));
  EXPECT_EQ(kept["deleted"], Json::parse(R"(["new.txt"])"));
  EXPECT_EQ(kept["conflicts"], Json::parse(R"(["b.txt"])"));
  EXPECT_EQ(read_text(project_ / "a.txt"), "a1");
  EXPECT_EQ(read_text(project_ / "b.txt"), "b edited by hand");

  // a.txt already holds a1, so forcing restores only b.txt, over the hand edit.
  const Json forced = undo(id, 2, true);
  EXPECT_EQ(forced["restored"], Json::parse(R"(["b.txt"])"));
  EXPECT_EQ(forced["conflicts"], Json::array());
  EXPECT_EQ(read_text(project_ / "b.txt"), "b0");
  EXPECT_EQ(read_text(project_ / "a.txt"), "a1");
}

TEST_F(RunsWithStandInEngine, FeedbackIsValidatedLoggedAndSharesTheWordsOnlyWhenAsked) {
  // Seq 0 and 1 are the queued and running states, then session is 2, context 3, tool_call 4,
  // fragment_update 5 and the text 6.
  engine_ = [](const RunRequest&, const RunProject&, RunChannel& c) {
    c.emit(Json{{"type", "session"}, {"engine", "pi"}, {"model", "gpt-test"}, {"tools", Json::array()}});
    c.emit(Json{{"type", "context"}, {"pieces", Json::array()}, {"promptHash", "abc1234def"}});
    c.emit(Json{{"type", "tool_call"}, {"name", "write_file"}, {"args", {{"file_path", "a.txt"}}}});
    c.emit(Json{{"type", "fragment_update"}, {"filePath", "a.txt"}, {"code", "x"}, {"before", nullptr}});
    c.emit(Json{{"type", "text"}, {"text", "Added the cube."}});  // seq 6
    c.emit(Json{{"type", "completion"}, {"status", "success"}});
    return EngineOutcome::completed;
  };
  const std::string id = create(request("Add a cube", {{"experiment", {{"key", "e1"}, {"arm", "b"}}}}));
  ASSERT_EQ(wait_state(id), "completed");
  runs::Run& run = *manager().find(id);

  // Each refused body with a part of the message it must give.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json{{"rating", "up"}}, "Say which message you rate"},
      {Json{{"targetSeq", 99}, {"rating", "up"}}, "This run has no event 99 to rate."},
      {Json{{"targetSeq", "6"}, {"rating", "up"}}, "targetSeq"},
      {Json{{"targetSeq", 6}, {"rating", "great"}}, "A rating is \"up\", \"down\" or \"none\"."},
      {Json{{"targetSeq", 6}, {"rating", "down"}, {"reasons", {"slow"}}},
       "\"slow\" is not one of the reasons"},
      {Json{{"targetSeq", 6}, {"rating", "down"}, {"comment", std::string(2001, 'x')}}, "at most 2000"},
  };
  for (const auto& [body, words] : refused) {
    std::string message;
    // Every refusal is a 400 and logs nothing, as the check after the loop shows.
    EXPECT_EQ(status_of([&] { give_feedback(run, body, "react-xr"); }, &message), 400) << body.dump();
    EXPECT_NE(message.find(words), std::string::npos) << message;
  }
  EXPECT_TRUE(of_kind(id, "feedback").empty());

  // A valid rating is logged as a feedback event and returned with the payload built from the run.
  const Json quiet = give_feedback(
      run, Json{{"targetSeq", 6}, {"rating", "down"}, {"reasons", {"wrong", "too_slow"}}, {"comment", "meh"}},
      "react-xr");
  EXPECT_EQ(quiet["event"]["event"], Json::parse(R"({"type":"feedback","targetSeq":6,"rating":"down",
                                                      "reasons":["wrong","too_slow"],"comment":"meh"})"));
  EXPECT_EQ(quiet["event"]["seq"], run.log().last_seq());
  // Counts come from the log (one tool_call, one fragment_update), promptHash from the context
  // event and targetKind from the type of event 6; without sharing no prompt or reply text is
  // included.
  const Json& payload = quiet["payload"];
  EXPECT_EQ(payload["runId"], id);
  EXPECT_EQ(payload["targetSeq"], 6);
  EXPECT_EQ(payload["rating"], "down");
  EXPECT_EQ(payload["reasons"], Json::parse(R"(["wrong","too_slow"])"));
  EXPECT_EQ(payload["comment"], "meh");
  EXPECT_EQ(payload["shared"], false);
  EXPECT_EQ(payload["engine"], "pi");
  EXPECT_EQ(payload["model"], "gpt-test");
  EXPECT_EQ(payload["template"], "react-xr");
  EXPECT_EQ(payload["promptHash"], "abc1234def");
  EXPECT_EQ(payload["experiment"], Json({{"key", "e1"}, {"arm", "b"}}));
  EXPECT_EQ(payload["toolCalls"], 1);
  EXPECT_EQ(payload["filesChanged"], 1);
  EXPECT_EQ(payload["targetKind"], "text");
  EXPECT_FALSE(payload.contains("message"));
  EXPECT_FALSE(payload.contains("request"));
  EXPECT_EQ(payload.dump().find("Add a cube"), std::string::npos);

  // Sharing adds the rated reply and the prompt; an empty template is accepted.
  const Json shared = give_feedback(run, Json{{"targetSeq", 6}, {"rating", "up"}, {"shared", true}}, "");
  EXPECT_EQ(shared["payload"]["message"], "Added the cube.");
  EXPECT_EQ(shared["payload"]["request"], "Add a cube");
  EXPECT_EQ(of_kind(id, "feedback").size(), 2u);
}

TEST_F(RunsWithStandInEngine, TelemetryAndUsageAreReadFromTheLogs) {
  // A usage event; cost and token counts add up across events and runs.
  const auto usage = [](double cost, int input, int output, int read, int write) {
    return Json{{"type", "usage"},
                {"usage",
                 {{"costUsd", cost},
                  {"input", input},
                  {"output", output},
                  {"cacheRead", read},
                  {"cacheWrite", write}}}};
  };
  engine_ = [&](const RunRequest& r, const RunProject&, RunChannel& c) {
    c.emit(Json{
        {"type", "session"}, {"engine", "pi"}, {"model", r.provider->model_id}, {"tools", Json::array()}});
    c.emit(Json{{"type", "tool_call"}, {"name", "write_file"}});
    c.emit(Json{{"type", "tool_call"}, {"name", "run_command"}});
    c.emit(Json{{"type", "approval_resolved"}, {"toolCallId", "c1"}, {"approved", true}});
    c.emit(Json{{"type", "approval_resolved"}, {"toolCallId", "c2"}, {"approved", false}});
    // A failed first build attempt counts as one repair and makes buildFirstPass false.
    c.emit(Json{{"type", "verification"}, {"pass", false}, {"kind", "build"}, {"attempt", 1}});
    c.emit(Json{{"type", "verification"}, {"pass", true}, {"kind", "build"}, {"attempt", 2}});
    c.emit(Json{{"type", "fast"}, {"kind", "edit"}, {"ok", true}, {"ms", 20}});
    c.emit(Json{{"type", "fast"}, {"kind", "search"}, {"ok", true}, {"ms", 20}});
    c.emit(Json{{"type", "fast"}, {"kind", "search"}, {"ok", false}, {"ms", 20}});
    c.emit(Json{{"type", "fast"}, {"kind", "compact"}, {"ok", true}, {"ms", 20}});
    c.emit(usage(0.25, 100, 40, 300, 0));
    c.emit(usage(0.5, 200, 60, 0, 100));
    return EngineOutcome::completed;
  };
  const std::string first = create(request("One"));
  ASSERT_EQ(wait_state(first), "completed");

  // Sums from the two usage events: cost 0.25 + 0.5 = 0.75, input 100 + 200 = 300, output 40 + 60
  // = 100; one approval and one denial from the approved flags.
  const Json summary = run_telemetry(*manager().find(first), "react-xr");
  const Json expected = Json::parse(R"({"engine":"pi","model":"gpt-test","template":"react-xr","host":"local",
      "toolCalls":2,"repairs":1,"approvals":1,"denials":1,"buildFirstPass":false,"costUsd":0.75,
      "inputTokens":300,"outputTokens":100,"fastEdits":1,"codeSearches":1,"compactions":1})");
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(summary[key], value) << key;
  EXPECT_TRUE(summary["durationMs"].is_number_integer());
  EXPECT_GE(summary["durationMs"].get<long long>(), 0);

  // A second run on another model, one without usage, and one in another project.
  engine_ = [&](const RunRequest& r, const RunProject&, RunChannel& c) {
    // The "Quiet" run emits nothing, so it has no usage to report.
    if (r.prompt == "Quiet") return EngineOutcome::completed;
    c.emit(Json{
        {"type", "session"}, {"engine", "pi"}, {"model", r.provider->model_id}, {"tools", Json::array()}});
    c.emit(usage(1.0, 50, 10, 50, 0));
    return EngineOutcome::completed;
  };
  Json other = request("Two");
  other["provider"]["modelId"] = "claude-test";
  ASSERT_EQ(wait_state(create(other)), "completed");
  ASSERT_EQ(wait_state(create(request("Quiet"))), "completed");
  fs::create_directories(dir_.path() / "p2");
  // A second project with its own folder, installed, so its run starts at once.
  projects_.set("p2", "done", dir_.path() / "p2");
  ASSERT_EQ(wait_state(create(request("Elsewhere", {{"projectId", "p2"}}))), "completed");

  // Cost 0.75 + 1.0 + 1.0 = 2.75 and input 300 + 50 + 50 = 400 across the three runs with usage;
  // the Quiet run is not among the listed runs.
  const Json all = usage_report(manager().all(), std::nullopt);
  EXPECT_DOUBLE_EQ(all["total"]["costUsd"].get<double>(), 2.75);
  EXPECT_EQ(all["total"]["input"], 400);
  EXPECT_EQ(all["total"]["output"], 120);
  // (300 + 50 + 50) read from the cache of (400 + 400 + 100) prompt tokens.
  EXPECT_DOUBLE_EQ(all["cacheHitRate"].get<double>(), 400.0 / 900.0);
  EXPECT_EQ(all["runs"].size(), 3u);
  EXPECT_EQ(all["crypto"], Json::array());
  // The default model covers the first run and the p2 run: input 300 + 50 = 350, cost 0.75 + 1.0,
  // and 350 cache reads over (300 + 300 + 100) + (50 + 50 + 0) = 800 prompt tokens.
  const Json& gpt = all["byModel"]["gpt-test"];
  EXPECT_EQ(gpt["input"], 350);
  EXPECT_DOUBLE_EQ(gpt["costUsd"].get<double>(), 1.75);
  EXPECT_DOUBLE_EQ(gpt["cacheHitRate"].get<double>(), 350.0 / 800.0);
  EXPECT_EQ(all["byModel"]["claude-test"]["output"], 10);

  // In p1 only the first run and "Two" have usage; the p2 run is filtered out.
  const Json mine = usage_report(manager().all(), std::string("p1"));
  ASSERT_EQ(mine["runs"].size(), 2u);
  EXPECT_EQ(mine["runs"][0]["model"], "claude-test");  // newest first
  EXPECT_EQ(mine["runs"][1]["runId"], first);
  EXPECT_EQ(mine["runs"][1]["usage"],
            Json::parse(R"({"input":300,"output":100,"cacheRead":300,"cacheWrite":100,
                                                       "costUsd":0.75})"));
  EXPECT_EQ(mine["runs"][1]["projectId"], "p1");
}

}  // namespace
}  // namespace tessary::agent::runs
