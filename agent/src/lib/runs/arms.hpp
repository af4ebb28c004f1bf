#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runs/run_manager.hpp"

namespace tessary::agent::runs {

// One prompt run side by side by several agents. Each arm is a run on a copy of the project of its own, so
// that the arms neither meet each other nor touch the project; the user then takes the changes of the arm
// they like into the project (adopt) and throws the others away (discard).
//
// On disk, under `dir`, one folder per arm: `arm.json` (the arm's record, written whole in one step, never a
// secret) and `project/`, the copy. The copy has a history of its own whose first version is the project as
// the arm started, so that what the arm changed is always told against that. A folder without a record is
// what a fan-out cut short left; it goes when the service starts.
//
// Every member may be called from any thread; failures meant for the caller are Error.
class Arms {
 public:
  struct Options {
    std::filesystem::path dir;
    RunManager& runs;
    ProjectLookup projects;
    // Told when a project may have gone, so that its arms go with it; none: arms stay until discarded.
    InstallWatch project_changes;
  };

  explicit Arms(Options options);
  ~Arms();
  Arms(const Arms&) = delete;
  Arms& operator=(const Arms&) = delete;

  // Starts one run per arm of a `projects.fanout` body {prompt, arms: [{label, engine?, provider?}], budget?,
  // selection?, systemOne?, fast?}. Returns {arms: [{label, runId} or {label, error}]} in the order asked: an
  // arm that cannot start says why and the others start all the same. Error invalid for a body that asks
  // for nothing, not_found for an unknown project.
  Json fan_out(const std::string& project_id, const Json& body);

  // The project's arms, oldest first: [{id, label, engine?, state?, costUsd, checks, changes: [{kind, path}],
  // runId, screenshot?}].
  Json list(const std::string& project_id) const;

  // Copies what the arm changed into the project and records it as one version of the project's history
  // (changes the project had that no version holds yet are recorded first, on their own). Returns {adopted:
  // [{kind, path}], version?}. Error conflict while the arm's run is going.
  Json adopt(const std::string& project_id, const std::string& arm_id);

  // Cancels the arm's run if it is going, then removes its copy and its record.
  void discard(const std::string& project_id, const std::string& arm_id);

 private:
  struct Arm {
    std::string id;
    std::string project_id;
    std::string label;
    std::string engine;  // empty: the default engine
    std::string run_id;
    std::string baseline;  // the copy's version that holds the project as the arm started; empty: none
    std::string prompt;
    std::int64_t created_at = 0;
  };

  void load();
  Json launch(const std::string& project_id, const ProjectInfo& project, const Json& body, const Json& choice,
              std::size_t index);
  Arm find(const std::string& project_id, const std::string& arm_id) const;
  std::filesystem::path copy_of(const std::string& arm_id) const;
  // Stops the arm's run and waits for it to end, then removes the arm from memory and disk.
  void remove(const Arm& arm);
  // Removes the arms whose project is gone; on its own thread, when told.
  void sweep_loop();

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Arm> arms_;  // by id
  std::mutex adopt_mutex_;           // one adoption at a time

  std::mutex sweep_mutex_;
  std::condition_variable sweep_wake_;
  bool sweep_pending_ = false;
  bool stopping_ = false;
  std::thread sweeper_;
  std::shared_ptr<void> watch_;  // last: gone first, before what its calls reach
};

}  // namespace tessary::agent::runs
