/*
 * Owns every run kept under runs_dir, one folder each, holding run.json and events.jsonl. At
 * start, load() reads each folder and marks runs that were left unfinished as failed. create()
 * writes a new folder, holds its log and starts a thread in drive(). That thread waits for package
 * installs, calls the engine through a Channel, logs the final state, releases the log and sets
 * Live::done. Commands such as approve, steer and cancel reach a driven run through its shared
 * Live, and live_of() refuses them once Live::done is set. reap_locked() joins finished threads on
 * each create(), and shutdown() cancels and joins the rest before closing every log.
 */
#include "runs/run_manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "files/history.hpp"
#include "http/api.hpp"
#include "projects/project_store.hpp"
#include "runs/run_events.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent::runs {
namespace {

// Counted in bytes, not characters; first_line() backs off to a character boundary.
constexpr std::size_t kMaxVersionMessage = 120;
// How long the service's end waits for the event streams to send what their runs logged last.
constexpr std::chrono::milliseconds kStreamsGrace{2000};

// Any outcome other than completed or cancelled maps to "failed".
const char* outcome_state(EngineOutcome outcome) {
  switch (outcome) {
    case EngineOutcome::completed:
      return "completed";
    case EngineOutcome::cancelled:
      return "cancelled";
    case EngineOutcome::failed:
      break;
  }
  return "failed";
}

[[noreturn]] void ended() {
  throw Error(ErrorKind::conflict, "This run has already ended.");
}

}  // namespace

std::string first_line(std::string_view text) {
  std::string line = trimmed(text.substr(0, text.find('\n')));
  if (line.size() > kMaxVersionMessage) {
    std::size_t cut = kMaxVersionMessage;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    line = line.substr(0, cut) + "…";
  }
  // A prompt whose first line trims to nothing still gives the version a message.
  return line.empty() ? std::string("Agent run") : line;
}

// What commands reach while the run's thread works.
struct Run::Live {
  std::mutex mutex;
  std::condition_variable changed;
  llm::CancelToken cancel;
  std::vector<std::string> steering;
  std::map<std::string, std::optional<bool>> approvals;  // tool call id → the answer, once given
  bool files_changed = false;
  bool done = false;
  // Counts the installation changes told to the run, so that one told between its look at the project
  // and its wait is not lost.
  std::uint64_t install_changes = 0;

  // Taking and releasing the lock before notifying matters. A waiter that has checked its
  // predicate but not yet blocked then cannot miss a change made outside the mutex, such as a
  // cancel.
  void wake() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }
};

Run::Run(RunRecord record, std::unique_ptr<RunLog> log, std::filesystem::path folder)
    : record_(std::move(record)), folder_(std::move(folder).string()), log_(std::move(log)) {
  // The request is not kept in memory; request() reads it back from run.json each time, and gives
  // an empty object when that record is unreadable.
  record_.request = Json::object();
}

Json Run::request() const {
  auto record = read_run_record(std::filesystem::path(folder_) / "run.json");
  return record ? std::move(record->request) : Json::object();
}

class RunManager::Channel : public RunChannel {
 public:
  Channel(Run& run, Run::Live& live) : run_(run), live_(live) {}

  long long emit(Json event) override {
    const std::string kind = event.is_object() ? event.value("type", "") : "";
    // The tool call id is read only for approval_ kinds; other events get an empty one.
    const std::string call = kind.rfind("approval_", 0) == 0 ? event.value("toolCallId", "") : "";
    if (kind == events::kind::approval_required) {
      // Known before anyone can read the event, so that an answer never arrives too early.
      std::lock_guard lock(live_.mutex);
      // Registered before the append, so an approve() sent by a client that has just seen the
      // event always finds the pending entry.
      live_.approvals.emplace(call, std::nullopt);
    } else if (kind == events::kind::fragment_update) {
      std::lock_guard lock(live_.mutex);
      live_.files_changed = true;
    }
    const long long seq = run_.log().append(std::move(event));
    // The pending entry is dropped only after the resolution is logged.
    if (kind == events::kind::approval_resolved) {
      std::lock_guard lock(live_.mutex);
      live_.approvals.erase(call);
    }
    return seq;
  }

  std::vector<std::string> take_steering() override {
    std::lock_guard lock(live_.mutex);
    return std::exchange(live_.steering, {});
  }

  bool wait_for_approval(const std::string& tool_call_id) override {
    std::unique_lock lock(live_.mutex);
    // operator[] adds a pending entry if emit() did not; the reference stays valid while other
    // calls are added to the map.
    auto& answer = live_.approvals[tool_call_id];
    live_.changed.wait(lock, [&] { return answer.has_value() || live_.cancel.cancelled(); });
    // A cancel wins over an answer: an approved call waited on during a cancel still returns
    // false.
    const bool allowed = answer.value_or(false) && !live_.cancel.cancelled();
    live_.approvals.erase(tool_call_id);
    return allowed;
  }

  llm::CancelToken& cancel_token() override { return live_.cancel; }

 private:
  Run& run_;
  Run::Live& live_;
};

RunManager::RunManager(Options options) : options_(std::move(options)) {
  // Loading runs in the constructor, before the installs watch is set, so every loaded run is
  // already in runs_ before any change is told.
  std::filesystem::create_directories(options_.runs_dir);
  load();
  if (options_.installs) installs_watch_ = options_.installs([this] { installs_changed(); });
}

RunManager::~RunManager() {
  // The watch is dropped before shutdown() is called.
  installs_watch_.reset();
  shutdown();
}

void RunManager::installs_changed() {
  std::vector<std::shared_ptr<Run::Live>> waiting;
  {
    std::lock_guard lock(mutex_);
    // Only runs with a live thread are told. Their Live objects are collected under mutex_, then
    // notified outside it, so the manager's lock and a run's lock are never held together here.
    for (const auto& [run, thread] : threads_)
      if (run->live_) waiting.push_back(run->live_);
  }
  for (const auto& live : waiting) {
    {
      std::lock_guard lock(live->mutex);
      ++live->install_changes;
    }
    live->changed.notify_all();
  }
}

void RunManager::load() {
  std::error_code error;
  // If runs_dir cannot be listed, the error code is set and nothing is loaded, rather than
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(options_.runs_dir, error)) {
    if (!entry.is_directory()) continue;
    try {
      if (!std::filesystem::exists(entry.path() / "run.json"))
        continue;  // the service stopped while making it
      auto record = read_run_record(entry.path() / "run.json");
      // A record whose id differs from its folder's name is skipped like an unreadable one.
      if (!record || record->id != entry.path().filename().string()) {
        spdlog::warn("skipping the run folder {}: its record is unreadable",
                     entry.path().filename().string());
        continue;
      }
      auto log = std::make_unique<RunLog>(record->id, entry.path() / "events.jsonl");
      // No thread drives a loaded run, so one found unfinished is ended as failed with the
      // interrupted message.
      if (!is_terminal_state(log->state())) {
        log->append(events::error(kInterrupted));
        log->append(events::run_state("failed"));
      }
      auto run = std::make_shared<Run>(std::move(*record), std::move(log), entry.path());
      runs_.emplace(run->id(), std::move(run));
    } catch (const std::exception& failure) {
      spdlog::warn("skipping the run folder {}: {}", entry.path().filename().string(), failure.what());
    }
  }
}

std::int64_t RunManager::next_created_at() {
  std::lock_guard lock(mutex_);
  std::int64_t latest = 0;
  for (const auto& [id, run] : runs_) latest = std::max(latest, run->record().created_at);
  // Keeps created_at strictly rising across runs: with the latest at 1000 and the clock at 1000,
  // the new run gets 1001.
  return std::max(now_ms(), latest + 1);
}

std::string RunManager::create(RunRequest request) {
  if (stopping_)
    throw Error(ErrorKind::unavailable,
                "The agent service is stopping; start the run again once it is back.");
  const auto project = options_.projects(request.project_id);
  if (!project)
    throw Error(ErrorKind::not_found, "There is no project with the id " + request.project_id + ".");

  RunRecord record{.id = random_hex(8),
                   .project_id = project->id,
                   .prompt = request.prompt,
                   .created_at = next_created_at(),
                   .engine = request.engine,
                   .model = request.provider ? request.provider->model_id : std::string(),
                   .template_id = project->template_id,
                   .request = request.kept,
                   .arm = request.arm,
                   .workspace = request.workspace ? request.workspace->string() : std::string()};
  const std::string id = record.id;
  const auto folder = options_.runs_dir / id;
  std::filesystem::create_directories(folder);
  auto log = std::make_unique<RunLog>(id, folder / "events.jsonl");
  // The log is held from the start because the run is about to be driven, and its queued state is
  // logged before run.json exists. load() skips a folder that has no run.json.
  log->hold();
  log->append(events::run_state("queued"));
  write_run_record(folder / "run.json", record);

  auto run = std::make_shared<Run>(std::move(record), std::move(log), folder);
  auto live = std::make_shared<Run::Live>();
  run->live_ = live;
  std::lock_guard lock(mutex_);
  // Checked again under the lock that shutdown() sets stopping_ under. A create() racing a
  // shutdown then cannot add a thread after shutdown() has taken threads_.
  if (stopping_)
    throw Error(ErrorKind::unavailable,
                "The agent service is stopping; start the run again once it is back.");
  // Finished threads are joined here, under mutex_, so threads_ holds at most the finished ones
  // plus the running ones.
  reap_locked();
  runs_.emplace(id, run);
  threads_.emplace_back(run, std::thread([this, run, request = std::move(request)]() mutable {
                          drive(run, std::move(request));
                        }));
  return id;
}

void RunManager::drive(const std::shared_ptr<Run>& run, RunRequest request) {
  Run::Live& live = *run->live_;
  RunLog& log = run->log();
  try {
    // Queued while the project's packages install. A change told while the project is being looked at
    // shows in the count, so the wait below returns at once for it. (The run is in threads_ before any
    // change can be told to it: create() holds the lock that installs_changed() needs.)
    std::optional<ProjectInfo> project;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(live.mutex);
        seen = live.install_changes;
      }
      project = options_.projects(request.project_id);
      if (!project || (project->install != "pending" && project->install != "running")) break;
      std::unique_lock lock(live.mutex);
      live.changed.wait(lock, [&] { return live.install_changes != seen || live.cancel.cancelled(); });
      if (live.cancel.cancelled()) break;
    }
    std::string state;
    // A cancel during the install wait ends the run as cancelled without starting the engine.
    if (live.cancel.cancelled()) {
      state = "cancelled";
    } else if (!project) {
      log.append(events::error("The project of this run is gone."));
      state = "failed";
    } else {
      log.append(events::run_state("running"));
      Channel channel(*run, live);
      RunProject target{project->id,          project->name,
                        project->template_id, request.workspace.value_or(project->folder),
                        options_.state_dir,   options_.runs_dir / run->id()};
      EngineOutcome outcome = EngineOutcome::failed;
      // An engine that throws leaves the outcome as failed; its message is logged as an error
      // event.
      try {
        outcome = options_.engine(request, target, channel);
      } catch (const std::exception& failure) {
        spdlog::error("run {}: the engine failed: {}", run->id(), failure.what());
        log.append(events::error(std::string("The agent failed: ") + failure.what()));
      }
      state = outcome_state(outcome);
      bool changed = false;
      {
        std::lock_guard lock(live.mutex);
        changed = live.files_changed;
      }
      // A version is recorded only when a fragment_update was emitted. A failure to record one is
      // logged but does not change the run's state.
      if (changed) {
        try {
          record_version(target.folder, first_line(request.prompt), request.engine);
        } catch (const std::exception& failure) {
          spdlog::warn("run {}: cannot record a version of the project: {}", run->id(), failure.what());
        }
      }
    }
    // During shutdown every run is cancelled. Any outcome other than completed is then reported as
    // an interruption rather than as a cancel.
    if (stopping_ && state != "completed") {
      log.append(events::error(kInterrupted));
      state = "failed";
    }
    log.append(events::run_state(state));
  } catch (const std::exception& failure) {
    spdlog::error("run {}: {}", run->id(), failure.what());
    try {
      // A run that already logged an end state gets no second one. A failure while logging this
      // failure is swallowed, so the thread still reaches release() and done.
      if (!is_terminal_state(log.state())) {
        log.append(events::error(std::string("The run failed: ") + failure.what()));
        log.append(events::run_state("failed"));
      }
    } catch (const std::exception&) {
    }
  }
  // Nothing more is appended at this pace; readers of a finished run read its file.
  log.release();
  std::lock_guard lock(live.mutex);
  // done is set last: reap_locked() joins only threads that have reached this point, and live_of()
  // refuses commands from here on.
  live.done = true;
}

void RunManager::reap_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    Run::Live& live = *it->first->live_;
    bool done = false;
    {
      std::lock_guard lock(live.mutex);
      done = live.done;
    }
    if (done) {
      it->second.join();
      // What commands reached is of no use once the run has ended; a finished run keeps only its record.
      it->first->live_.reset();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

Json RunManager::list(const std::optional<std::string>& project_id, bool arms) const {
  std::vector<std::shared_ptr<Run>> runs = all();
  // all() sorts oldest first; this sort reverses that, so the list shows the newest run first.
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    return a->record().created_at > b->record().created_at;
  });
  Json out = Json::array();
  for (const auto& run : runs) {
    const RunRecord& record = run->record();
    if (project_id && record.project_id != *project_id) continue;
    // Arm runs are left out unless `arms` is set.
    if (run->is_arm() && !arms) continue;
    Json summary{{"id", run->id()},         {"createdAt", record.created_at}, {"state", run->log().state()},
                 {"prompt", record.prompt}, {"projectId", record.project_id}, {"engine", record.engine},
                 {"model", record.model}};
    if (record.arm) summary["arm"] = *record.arm;
    out.push_back(std::move(summary));
  }
  return out;
}

std::shared_ptr<Run> RunManager::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = runs_.find(id);
  if (found == runs_.end()) throw Error(ErrorKind::not_found, "There is no run with the id " + id + ".");
  return found->second;
}

std::vector<std::shared_ptr<Run>> RunManager::all() const {
  std::vector<std::shared_ptr<Run>> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, run] : runs_) out.push_back(run);
  }
  // The runs are copied under the lock and sorted after it is released, so created_at is read
  // without mutex_ held.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->record().created_at < b->record().created_at;
  });
  return out;
}

std::shared_ptr<Run::Live> RunManager::live_of(const std::string& id) const {
  const auto run = find(id);
  std::shared_ptr<Run::Live> live;
  {
    std::lock_guard lock(mutex_);
    // live_ is read under mutex_ because reap_locked() resets it under that lock.
    live = run->live_;
  }
  if (!live) ended();
  std::lock_guard lock(live->mutex);
  if (live->done) ended();
  return live;
}

void RunManager::approve(const std::string& id, const std::string& tool_call_id, bool approved) {
  const auto live = live_of(id);
  {
    std::lock_guard lock(live->mutex);
    const auto found = live->approvals.find(tool_call_id);
    if (found == live->approvals.end()) {
      throw Error(ErrorKind::not_found,
                  "This run is not waiting for an answer about the tool call " + tool_call_id + ".");
    }
    // An answer cannot be changed once given: a second approve() for the same call is a conflict.
    if (found->second.has_value())
      throw Error(ErrorKind::conflict, "That tool call has been answered already.");
    found->second = approved;
  }
  // Notified after the lock is released; the waiter's predicate reads the answer under that same
  // lock.
  live->changed.notify_all();
}

void RunManager::steer(const std::string& id, const std::string& text) {
  const std::string words = trimmed(text);
  if (words.empty()) throw Error(ErrorKind::invalid, "Write what the agent should do differently.");
  const auto run = find(id);
  const auto live = live_of(id);
  // The steering text is logged before it is queued, so readers see it before the run acts on it.
  run->log().append(events::text("**You:** " + words));
  {
    std::lock_guard lock(live->mutex);
    live->steering.push_back(words);
  }
  live->changed.notify_all();
}

void RunManager::cancel(const std::string& id) {
  const auto live = live_of(id);
  live->cancel.cancel();
  live->wake();
}

std::optional<ProjectInfo> RunManager::project(const std::string& id) const {
  return options_.projects(id);
}

std::shared_ptr<void> RunManager::stream_opened() {
  {
    std::lock_guard lock(mutex_);
    ++open_streams_;
  }
  // The pointer is null and only the deleter matters. It runs once, when the last copy of the
  // handle goes, and lets shutdown() recheck the count.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    {
      std::lock_guard lock(mutex_);
      --open_streams_;
    }
    streams_changed_.notify_all();
  });
}

void RunManager::shutdown() {
  std::vector<std::pair<std::shared_ptr<Run>, std::thread>> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taking the threads out under the lock keeps reap_locked() from joining them at the same
    // time, and leaves a second call with nothing to join.
    threads = std::move(threads_);
    threads_.clear();
  }
  for (auto& [run, thread] : threads) {
    run->live_->cancel.cancel();
    run->live_->wake();
  }
  for (auto& [run, thread] : threads) thread.join();
  // Logs are closed only after every thread is joined, so no drive() append meets a closed log.
  // Closing tells each stream's listener one last time.
  for (const auto& run : all()) run->log().close();
  std::unique_lock lock(mutex_);
  // Waits at most kStreamsGrace for the streams to finish sending; any still open after that are
  // not waited for.
  streams_changed_.wait_for(lock, kStreamsGrace, [this] { return open_streams_ == 0; });
}

}  // namespace tessary::agent::runs
