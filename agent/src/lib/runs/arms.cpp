/*
 * Runs one prompt on several agents, each working in its own copy of the project at dir/<arm
 * id>/project. Later an arm's changes can be adopted into the project, or the arm discarded. Each
 * arm folder holds an arm.json record: load rebuilds the arms_ map from these at start, launch
 * writes them, and remove deletes them. A sweeper thread, woken by the store's change callback,
 * removes arms whose project is gone. mutex_ guards arms_, sweep_mutex_ guards the sweeper's
 * flags, and adopt_mutex_ lets only one adoption run at a time.
 */
#include "runs/arms.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "files/history.hpp"
#include "files/path_guard.hpp"
#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "projects/project_store.hpp"
#include "runs/run_events.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;

// fan_out refuses more choices than this before launching any arm.
constexpr std::size_t kMaxArms = 8;
constexpr std::size_t kMaxLabelBytes = 200;
// load does not read a larger record; it treats that folder like one with no record and removes
// it.
constexpr std::uintmax_t kMaxArmRecordBytes = 64 * 1024;
// How long a discard waits for a cancelled run to stop writing into the copy it is about to remove. A run
// stops at its next step; a command under way is stopped at once.
constexpr std::chrono::seconds kStopPatience{30};
// The members of a fan-out that every arm's run gets as they were sent.
constexpr const char* kShared[] = {"budget", "selection", "systemOne", "fast"};

constexpr const char* kRecordFile = "arm.json";
constexpr const char* kCopyFolder = "project";

// A missing key or a value that is not a string both give the empty string.
std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Ids are lower-case hex of at most 64 characters; find refuses anything else before looking it
// up, so no other path text reaches the map.
bool is_arm_id(const std::string& text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

Arms::Arms(Options options) : options_(std::move(options)) {
  // The folder must exist before load lists it. load runs before the sweeper starts, so the first
  // sweep sees every loaded arm.
  fs::create_directories(options_.dir);
  load();
  sweeper_ = std::thread([this] { sweep_loop(); });
  if (options_.project_changes) {
    // Called with the store's locks held: only wake the sweeper, which looks at the projects on its own.
    watch_ = options_.project_changes([this] {
      {
        std::lock_guard lock(sweep_mutex_);
        sweep_pending_ = true;
      }
      sweep_wake_.notify_all();
    });
  }
}

Arms::~Arms() {
  // Order of teardown: the watch is released first, then stopping_ is set under the sweeper's lock
  // so its wait sees it, and only then is the thread joined.
  watch_.reset();
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  sweeper_.join();
}

void Arms::load() {
  std::error_code error;
  // The error_code form means a folder that cannot be listed yields no arms instead of throwing.
  for (const auto& entry : fs::directory_iterator(options_.dir, error)) {
    const std::string id = entry.path().filename().string();
    std::error_code ignored;
    // Files lying loose in the arms folder are left alone.
    if (!entry.is_directory(ignored)) continue;
    const fs::path file = entry.path() / kRecordFile;
    const auto size = fs::file_size(file, ignored);
    std::optional<std::string> text;
    // If the size cannot be read, text stays empty and the folder is removed below as unfinished.
    if (!ignored && size <= kMaxArmRecordBytes) text = read_file(file);
    const Json json = text ? parse_json(*text) : Json();
    if (!json.is_object()) {
      // A fan-out that the service's end cut short before the arm had a record: nothing refers to it.
      spdlog::info("removing the unfinished arm folder {}", id);
      fs::remove_all(entry.path(), ignored);
      continue;
    }
    Arm arm{.id = text_of(json, "id"),
            .project_id = text_of(json, "projectId"),
            .label = text_of(json, "label"),
            .engine = text_of(json, "engine"),
            .run_id = text_of(json, "runId"),
            .baseline = text_of(json, "baseline"),
            .prompt = text_of(json, "prompt"),
            .created_at = json.value("createdAt", std::int64_t{0})};
    // The folder name must equal the record's id and a project must be named; otherwise the folder
    // is only warned about and stays on disk.
    if (arm.id != id || arm.project_id.empty()) {
      spdlog::warn("skipping the arm folder {}: its record is unreadable", id);
      continue;
    }
    // No lock is taken here, because the constructor calls load before the sweeper thread exists.
    arms_.emplace(arm.id, std::move(arm));
  }
}

fs::path Arms::copy_of(const std::string& arm_id) const {
  return options_.dir / arm_id / kCopyFolder;
}

// Problems with the request as a whole throw. Problems with one arm are caught per arm and
// reported in its place, so the other arms still start.
Json Arms::fan_out(const std::string& project_id, const Json& body) {
  const std::string prompt = trimmed(text_of(body, "prompt"));
  if (prompt.empty()) throw Error(ErrorKind::invalid, "Write a prompt for the arms first.");
  const auto choices = body.find("arms");
  if (choices == body.end() || !choices->is_array() || choices->empty())
    throw Error(ErrorKind::invalid, "Choose at least one arm to run.");
  if (choices->size() > kMaxArms) {
    throw Error(ErrorKind::invalid,
                "At most " + std::to_string(kMaxArms) + " arms can run side by side; choose fewer.");
  }
  const auto project = options_.projects(project_id);
  if (!project) throw Error(ErrorKind::not_found, "There is no project with the id " + project_id + ".");

  Json out = Json::array();
  for (std::size_t i = 0; i < choices->size(); ++i) {
    const Json& choice = (*choices)[i];
    const std::string label = choice.is_object() ? trimmed(text_of(choice, "label")) : std::string();
    // An arm without a label is shown by its position: the third choice becomes "arm 3".
    const std::string shown = label.empty() ? "arm " + std::to_string(i + 1) : label;
    try {
      out.push_back(launch(project_id, *project, body, choice, i));
    } catch (const Error& error) {
      out.push_back(Json{{"label", shown}, {"error", error.what()}});
    } catch (const std::exception& failure) {
      spdlog::error("cannot start the arm {} of project {}: {}", shown, project_id, failure.what());
      out.push_back(
          Json{{"label", shown}, {"error", std::string("The arm could not start: ") + failure.what()}});
    }
  }
  return Json{{"arms", std::move(out)}};
}

Json Arms::launch(const std::string& project_id, const ProjectInfo& project, const Json& body,
                  const Json& choice, std::size_t index) {
  if (!choice.is_object())
    throw Error(ErrorKind::invalid, "An arm is an object with a label, an engine and a provider.");
  std::string label = trimmed(text_of(choice, "label"));
  if (label.empty()) label = "arm " + std::to_string(index + 1);
  if (label.size() > kMaxLabelBytes) {
    throw Error(ErrorKind::invalid,
                "This arm's label is too long (at most " + std::to_string(kMaxLabelBytes) + " characters).");
  }

  // The arm's run is asked for like any run, so that it is refused for the same reasons in the same words.
  const std::string id = random_hex(8);
  // The arm's id travels with the run request; engine and provider come from the arm's choice,
  // kShared members come from the fan-out body, and null values are left out.
  Json ask{{"prompt", text_of(body, "prompt")}, {"projectId", project_id}, {"arm", id}};
  for (const char* member : {"engine", "provider"}) {
    if (const auto found = choice.find(member); found != choice.end() && !found->is_null())
      ask[member] = *found;
  }
  for (const char* member : kShared) {
    if (const auto found = body.find(member); found != body.end() && !found->is_null()) ask[member] = *found;
  }
  // The request is parsed before any folder is made, so a refused arm leaves nothing on disk.
  RunRequest request = parse_run_request(ask);

  const fs::path folder = options_.dir / id;
  std::string run_id;
  try {
    // create_directory with a fresh random id; the catch below removes this folder if any later
    // step fails.
    fs::create_directory(folder);
    const fs::path copy = folder / kCopyFolder;
    copy_project(project.folder, copy);
    Arm arm{
        .id = id,
        .project_id = project_id,
        .label = label,
        .engine = text_of(choice, "engine"),
        .run_id = {},
        .baseline = record_version(copy, "The project as the arm \"" + label + "\" started", "").value_or(""),
        .prompt = request.prompt,
        .created_at = now_ms()};
    // The run works in the copy, never in the project's own folder.
    request.workspace = copy;
    run_id = options_.runs.create(std::move(request));
    arm.run_id = run_id;
    Json record{{"id", arm.id},         {"projectId", arm.project_id}, {"label", arm.label},
                {"engine", arm.engine}, {"runId", arm.run_id},         {"baseline", arm.baseline},
                {"prompt", arm.prompt}, {"createdAt", arm.created_at}};
    // The record is written only once the run exists, so it carries the runId; a crash before this
    // leaves a folder without a record, which load removes.
    write_file_atomically(folder / kRecordFile, record.dump());
    std::lock_guard lock(mutex_);
    arms_.emplace(id, std::move(arm));
  } catch (...) {
    if (!run_id.empty()) {
      try {
        options_.runs.cancel(run_id);
      } catch (const std::exception&) {
      }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  return Json{{"label", label}, {"runId", run_id}};
}

Arms::Arm Arms::find(const std::string& project_id, const std::string& arm_id) const {
  std::lock_guard lock(mutex_);
  // A malformed id and an arm that belongs to another project both look like "not found".
  const auto found = is_arm_id(arm_id) ? arms_.find(arm_id) : arms_.end();
  if (found == arms_.end() || found->second.project_id != project_id)
    throw Error(ErrorKind::not_found, "This project has no arm with the id " + arm_id.substr(0, 64) + ".");
  // A copy is returned, so callers can use it after the lock is released.
  return found->second;
}

Json Arms::list(const std::string& project_id) const {
  if (!options_.projects(project_id))
    throw Error(ErrorKind::not_found, "There is no project with the id " + project_id + ".");
  std::vector<Arm> arms;
  {
    // The matching arms are copied under the lock; the slower run lookups and file checks below
    // happen without it.
    std::lock_guard lock(mutex_);
    for (const auto& [id, arm] : arms_)
      if (arm.project_id == project_id) arms.push_back(arm);
  }
  // Oldest first; stable_sort keeps the map's id order for arms with the same time.
  std::stable_sort(arms.begin(), arms.end(),
                   [](const Arm& a, const Arm& b) { return a.created_at < b.created_at; });

  Json out = Json::array();
  for (const Arm& arm : arms) {
    Json record{{"id", arm.id}, {"label", arm.label}};
    if (!arm.engine.empty()) record["engine"] = arm.engine;
    std::shared_ptr<Run> run;
    try {
      // If runs.find throws Error because the run is gone, the arm is listed with no state, a cost
      // of 0 and null checks.
      run = options_.runs.find(arm.run_id);
    } catch (const Error&) {
    }
    double cost = 0;
    Json checks = nullptr;
    std::optional<long long> screenshot;
    if (run) {
      record["state"] = run->log().state();
      for (const LoggedEvent& logged :
           run->log().of_kinds({events::kind::usage, events::kind::verification})) {
        const Json entry = parse_json(logged.line);
        if (!entry.is_object() || !entry.contains("event") || !entry["event"].is_object()) continue;
        const Json& event = entry["event"];
        if (logged.kind == events::kind::usage) {
          const Json usage = event.value("usage", Json::object());
          if (usage.is_object() && usage.contains("costUsd") && usage["costUsd"].is_number())
            cost += usage["costUsd"].get<double>();
        } else {
          // The newest check tells how the arm stands.
          if (event.contains("pass") && event["pass"].is_boolean()) checks = event["pass"];
          if (event.value("screenshot", false) && event.contains("attempt") &&
              event["attempt"].is_number_integer())
            screenshot = event["attempt"].get<long long>();
        }
      }
    }
    record["costUsd"] = cost;
    record["checks"] = checks;
    Json changes = Json::array();
    try {
      // Changes are measured against the baseline in the copy. A failure is logged, and the arm is
      // listed with no changes.
      for (const VersionChange& change : changes_since(copy_of(arm.id), arm.baseline))
        changes.push_back(Json{{"kind", change.kind}, {"path", change.path}});
    } catch (const std::exception& failure) {
      spdlog::warn("cannot tell what the arm {} changed: {}", arm.id, failure.what());
    }
    record["changes"] = std::move(changes);
    record["runId"] = arm.run_id;
    if (screenshot) record["screenshot"] = *screenshot;
    out.push_back(std::move(record));
  }
  return out;
}

Json Arms::adopt(const std::string& project_id, const std::string& arm_id) {
  const Arm arm = find(project_id, arm_id);
  try {
    // A run that is still going blocks adoption. A run that is no longer known (not_found) does
    // not, and any other error is rethrown.
    if (!is_terminal_state(options_.runs.find(arm.run_id)->log().state())) {
      throw Error(
          ErrorKind::conflict,
          "The arm \"" + arm.label + "\" is still running. Let it finish or cancel it before adopting it.");
    }
  } catch (const Error& error) {
    if (error.kind() != ErrorKind::not_found) throw;
  }
  const auto project = options_.projects(project_id);
  if (!project) throw Error(ErrorKind::not_found, "There is no project with the id " + project_id + ".");

  // Adoptions are done one at a time, so two of them never interleave their versions and writes.
  std::lock_guard lock(adopt_mutex_);
  const fs::path copy = copy_of(arm.id);
  const std::vector<VersionChange> changes = changes_since(copy, arm.baseline);
  Json adopted = Json::array();
  // An arm with no changes adopts nothing and records no version in the project.
  if (changes.empty()) return Json{{"adopted", adopted}};

  // What the project holds that no version has yet is kept apart, so that undoing the adoption (restoring
  // the version before it) takes back the arm's changes and nothing else.
  record_version(project->folder, "Changes before adopting the arm \"" + arm.label + "\"", "");
  const PathGuard from(copy);
  const PathGuard to(project->folder);
  for (const VersionChange& change : changes) {
    try {
      // A removed path is deleted from the project; an added or changed one is streamed from the
      // copy through both guards.
      if (change.kind == "removed") {
        to.remove(change.path);
      } else {
        const OpenedFile file = from.open_file(change.path);
        to.write_file_from(change.path, file.fd.get());
      }
      adopted.push_back(Json{{"kind", change.kind}, {"path", change.path}});
    } catch (const Error& error) {
      // A path the project does not allow stays out; the rest of the arm is still worth having.
      spdlog::warn("arm {}: not adopting {}: {}", arm.id, change.path, error.what());
    }
  }
  Json out{{"adopted", std::move(adopted)}};
  // The version is labelled with the first line of the prompt and attributed to the arm's engine,
  // or to "pi" when none was chosen.
  const auto version =
      record_version(project->folder, "Adopt the arm \"" + arm.label + "\": " + first_line(arm.prompt),
                     arm.engine.empty() ? "pi" : arm.engine);
  if (version) out["version"] = *version;
  return out;
}

void Arms::discard(const std::string& project_id, const std::string& arm_id) {
  remove(find(project_id, arm_id));
}

void Arms::remove(const Arm& arm) {
  std::shared_ptr<Run> run;
  try {
    run = options_.runs.find(arm.run_id);
    // If find succeeds but cancel throws, run is still set and the wait below still happens.
    options_.runs.cancel(arm.run_id);
  } catch (const Error&) {
    // No such run, or it has ended already.
  }
  if (run) {
    // The run must have stopped writing into the copy before the copy goes.
    std::mutex mutex;
    std::condition_variable changed;
    const auto subscription = run->log().subscribe([&] {
      { std::lock_guard lock(mutex); }
      changed.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      // Waits at most kStopPatience; after that the copy is removed even if the run has not
      // stopped.
      changed.wait_for(lock, kStopPatience,
                       [&] { return is_terminal_state(run->log().state()) || run->log().closed(); });
    }
    run->log().unsubscribe(subscription);
  }
  {
    std::lock_guard lock(mutex_);
    // The arm leaves the map before its files go, so find and list stop showing it at once.
    arms_.erase(arm.id);
  }
  // The record first: a folder left without one is cleared at the next start.
  const fs::path folder = options_.dir / arm.id;
  std::error_code error;
  fs::remove(folder / kRecordFile, error);
  fs::remove_all(folder, error);
  // The same error_code is reused, so this reports the outcome of remove_all.
  if (error) spdlog::warn("cannot remove all of the arm folder {}: {}", arm.id, error.message());
}

void Arms::sweep_loop() {
  for (;;) {
    {
      std::unique_lock lock(sweep_mutex_);
      // stopping_ takes priority over a pending sweep.
      sweep_wake_.wait(lock, [this] { return sweep_pending_ || stopping_; });
      if (stopping_) return;
      // The flag is cleared before sweeping, so a change that arrives during the sweep causes
      // another round.
      sweep_pending_ = false;
    }
    std::vector<Arm> arms;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, arm] : arms_) arms.push_back(arm);
    }
    std::map<std::string, bool> present;
    for (const Arm& arm : arms) {
      try {
        // Whether a project exists is asked once per project in each sweep, however many arms it
        // has.
        auto [known, fresh] = present.try_emplace(arm.project_id, false);
        if (fresh) known->second = options_.projects(arm.project_id).has_value();
        if (!known->second) {
          spdlog::info("removing the arm {}: its project {} is gone", arm.id, arm.project_id);
          // remove can wait up to kStopPatience for each arm whose run is still going.
          remove(arm);
        }
      } catch (const std::exception& failure) {
        spdlog::warn("cannot remove the arm {}: {}", arm.id, failure.what());
      }
    }
  }
}

}  // namespace tessary::agent::runs
