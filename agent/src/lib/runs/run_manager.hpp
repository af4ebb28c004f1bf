#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runs/engine.hpp"
#include "runs/run_log.hpp"
#include "runs/run_record.hpp"

namespace tessary::agent::runs {

// What the runs need to know of a project.
struct ProjectInfo {
  std::string id;
  std::string name;
  std::string template_id;
  std::string install;  // `pending`, `running`, `done` or `failed`
  std::filesystem::path folder;
};

// Looks a project up; nothing when there is no such project.
using ProjectLookup = std::function<std::optional<ProjectInfo>(const std::string& id)>;

// Calls `changed` whenever a project's installation changed state or a project went away, until the handle
// it returns is gone (and no call is under way then).
using InstallWatch = std::function<std::shared_ptr<void>(std::function<void()> changed)>;

// The words of the `error` event of a run that the service's end interrupted.
inline constexpr const char* kInterrupted = "The agent service stopped while this run was in progress.";

// One run: its record (what was asked, never a secret) and its log. Live runs also have the parts that
// commands reach while the run's thread works.
class Run {
 public:
  // `record` as kept in the run's folder; the run keeps all of it but `request` in memory.
  Run(RunRecord record, std::unique_ptr<RunLog> log, std::filesystem::path folder);

  const std::string& id() const { return record_.id; }
  // Its `request` is left empty: request() reads it when asked.
  const RunRecord& record() const { return record_; }
  // What was asked, without secrets (RunRequest::kept), read from the run's folder; {} when unreadable.
  Json request() const;
  RunLog& log() { return *log_; }
  const RunLog& log() const { return *log_; }
  bool is_arm() const { return record_.arm.has_value(); }
  // The run's own folder in the state, where its record, its log and what its checks keep are.
  std::filesystem::path folder() const { return folder_; }

 private:
  friend class RunManager;
  struct Live;

  RunRecord record_;
  std::string folder_;
  std::unique_ptr<RunLog> log_;
  std::shared_ptr<Live> live_;  // while the run's thread works; guarded by the manager's mutex
};

// The runs of this computer: kept on disk under `runs_dir` (one folder per run with `run.json` and the
// log `events.jsonl`), each driven by the engine on a thread of its own. Every member may be called from any
// thread; failures meant for the caller are Error.
class RunManager {
 public:
  struct Options {
    std::filesystem::path runs_dir;
    std::filesystem::path state_dir;  // given to the engine
    ProjectLookup projects;
    Engine engine;  // what drives each run
    // What wakes a run that waits queued for its project's packages; without it such a run waits until it
    // is cancelled.
    InstallWatch installs;
  };

  // Loads the runs kept in `runs_dir`; a run whose log ends while it was still going gets an `error` event
  // and ends `failed`.
  explicit RunManager(Options options);
  // Stops every run (see shutdown()).
  ~RunManager();
  RunManager(const RunManager&) = delete;
  RunManager& operator=(const RunManager&) = delete;

  // Starts a run for a request read by parse_run_request; returns its id at once. 404 for an unknown
  // project.
  std::string create(RunRequest request);

  // RunSummary of every run, newest first; of one project when given; arm runs only when `arms`.
  Json list(const std::optional<std::string>& project_id, bool arms) const;
  // 404 for an unknown run.
  std::shared_ptr<Run> find(const std::string& id) const;
  // Every run, oldest first.
  std::vector<std::shared_ptr<Run>> all() const;

  // Commands to a running run; 409 once it has ended.
  void approve(const std::string& id, const std::string& tool_call_id, bool approved);
  void steer(const std::string& id, const std::string& text);
  void cancel(const std::string& id);

  // The project's folder and details, for the reports of a run; nothing when the project is gone.
  std::optional<ProjectInfo> project(const std::string& id) const;

  // Counts an event stream as open until the returned handle is gone.
  std::shared_ptr<void> stream_opened();

  // Cancels every run, waits for their threads (each logs that the service stopped it) and closes every log,
  // which ends the event streams; then gives the open streams a moment to send their last events.
  // Idempotent.
  void shutdown();

 private:
  class Channel;

  void drive(const std::shared_ptr<Run>& run, RunRequest request);
  // Now, or just after the newest run, so that runs keep the order they were made in.
  std::int64_t next_created_at();
  void load();
  void reap_locked();
  // Has every queued run look at its project again.
  void installs_changed();
  std::shared_ptr<Run::Live> live_of(const std::string& id) const;

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::vector<std::pair<std::shared_ptr<Run>, std::thread>> threads_;  // runs whose thread may still work
  std::atomic<bool> stopping_{false};
  std::condition_variable streams_changed_;
  int open_streams_ = 0;
  std::shared_ptr<void> installs_watch_;  // last: gone first, before what its calls reach
};

// The first line of a prompt, trimmed and cut to a length fit for a version message.
std::string first_line(std::string_view text);

}  // namespace tessary::agent::runs
