#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/router.hpp"
#include "models/cli_engines.hpp"

namespace tessary::agent {
class GuardedProcess;
}

namespace tessary::agent::runs {

// The installs and sign-ins of the command-line engines, run inside the service; the client starts,
// cancels and watches them through the engines read, where each engine's record carries its `flow`:
//
//   {kind: "install"|"login", status: "running"|"done"|"error", url?, acceptsCode?, error?}
//
// An install is `npm install --prefix <state>/engines/<id> <package>` (never global); a sign-in is the tool's
// own login command, whose sign-in address becomes `url` and which, when it asks for a pasted code, reads
// the code from its standard input. One flow per engine at a time; a cancelled flow ends in `error`
// "cancelled". Each runs as a guarded child process, so nothing of it outlives the service.
class EngineFlows {
 public:
  // `npm` replaces the npm command (tests); by default `npm` is looked up on PATH.
  explicit EngineFlows(std::filesystem::path state_dir, std::filesystem::path npm = {});
  ~EngineFlows();  // stops what runs and waits for it
  EngineFlows(const EngineFlows&) = delete;
  EngineFlows& operator=(const EngineFlows&) = delete;

  // Throw Error conflict while a flow of the engine runs, not_found when npm or the tool is missing.
  void install(const CliEngine& engine);
  void login(const CliEngine& engine);
  // Hands the code to the running sign-in; Error conflict when no sign-in waits for one.
  void submit_code(const CliEngine& engine, const std::string& code);
  // Ends the engine's running flow, if any.
  void cancel(const CliEngine& engine);
  // The tool's own logout, which removes its credentials; Error upstream when it fails.
  void logout(const CliEngine& engine);

  // The engine's flow as the engines read carries it; nothing before its first flow.
  std::optional<Json> flow(const std::string& engine_id) const;
  // Changes whenever an engine's state may have changed (a flow ended, a logout), for cached checks.
  unsigned long long generation() const { return generation_.load(); }

 private:
  struct Slot {
    std::string kind;
    std::string status;
    std::string url;
    bool accepts_code = false;
    std::string error;
    bool cancelled = false;
    std::string output;
    std::shared_ptr<GuardedProcess> process;
    std::thread worker;
  };

  void start(const CliEngine& engine, const std::string& kind, const std::filesystem::path& program,
             std::vector<std::string> args, bool with_input);
  void watch(const std::string& engine_id, std::shared_ptr<GuardedProcess> process);
  Slot& slot_locked(const std::string& engine_id);

  std::filesystem::path state_dir_;
  std::filesystem::path npm_;
  std::mutex start_mutex_;  // one start at a time, across its wait for an earlier worker
  mutable std::mutex mutex_;
  std::map<std::string, Slot> slots_;
  std::atomic<unsigned long long> generation_{0};
};

// POST /engines/{engine}/install | /login | /login/code {code} | /cancel | /logout → {ok: true}; 404 for an
// engine that is not a command-line one.
void add_engine_flow_routes(Router& router, std::shared_ptr<EngineFlows> flows);

}  // namespace tessary::agent::runs
