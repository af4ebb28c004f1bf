/*
 * Runs each command-line engine's install or sign-in as a guarded child process and keeps, per
 * engine, a slot with the flow's kind, status, sign-in address, whether it takes a code, its error
 * and a bounded copy of its output. start() fills the slot and hands the process to a worker
 * thread running watch(), which writes each output chunk into the slot while the process runs and
 * sets the final status when it ends. submit_code, cancel and flow read or act on the slot under
 * mutex_. generation_ is bumped on each start, ending and logout, and the routes map POSTs onto
 * these calls.
 */
#include "models/engine_flows.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <regex>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "process/command_runner.hpp"
#include "process/guarded_process.hpp"
#include "process/installer.hpp"

namespace tessary::agent::runs {
namespace {

// What a flow keeps of its command's output: enough for an error's reason and the sign-in address.
constexpr std::size_t kFlowOutput = 16 * 1024;
// The longest sign-in code accepted; longer input is refused before it reaches the process.
constexpr std::size_t kMaxCode = 4096;

// The sign-in address a login command prints: the first https address in its output.
std::string sign_in_address(const std::string& output) {
  // Compiled once; the address stops at whitespace, quotes and angle brackets, so one printed
  // inside quotes or markup ends before them.
  static const std::regex address(R"(https://[^\s"'<>]+)");
  std::smatch found;
  if (std::regex_search(output, found, address)) return found.str();
  return {};
}

// Claude Code ends its sign-in instructions with "Paste code here if prompted >".
bool asks_for_code(const std::string& output) {
  // The first letter is left out so that "Paste" and "paste" both match; the whole kept output is
  // searched, so a phrase split across chunks still matches.
  return output.find("aste code") != std::string::npos || output.find("aste the code") != std::string::npos;
}

// A start error makes signal and exit code meaningless, so it is checked first, and a signal
// outranks the exit code.
std::string how_it_ended(const ProcessEnding& ending) {
  if (ending.start_error != 0) return "could not be started";
  if (ending.signal != 0) return "was ended by signal " + std::to_string(ending.signal);
  return "ended with exit code " + std::to_string(ending.exit_code);
}

}  // namespace

EngineFlows::EngineFlows(std::filesystem::path state_dir, std::filesystem::path npm)
    : state_dir_(std::move(state_dir)), npm_(std::move(npm)) {}

// Each slot is marked cancelled before its process is stopped, so watch() records it as cancelled.
// Workers are moved out and joined only after the lock is released, because each worker's watch()
// takes mutex_ to record its ending and could not finish while it is held.
EngineFlows::~EngineFlows() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : slots_) {
      slot.cancelled = true;
      if (slot.process) slot.process->stop();
      if (slot.worker.joinable()) workers.push_back(std::move(slot.worker));
    }
  }
  for (auto& worker : workers) worker.join();
}

// The caller must hold mutex_. An engine not seen yet gets an empty slot, which flow() treats as
// no flow because its kind is empty.
EngineFlows::Slot& EngineFlows::slot_locked(const std::string& engine_id) {
  return slots_[engine_id];
}

void EngineFlows::start(const CliEngine& engine, const std::string& kind,
                        const std::filesystem::path& program, std::vector<std::string> args,
                        bool with_input) {
  std::error_code error;
  // The install prefix is also the process's working folder, so it is created first; an error from
  // creating it is not checked here.
  std::filesystem::create_directories(engine_install_prefix(state_dir_, engine), error);
  ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.folder = engine_install_prefix(state_dir_, engine);
  spec.env = engine_environment(state_dir_, engine);
  spec.with_input = with_input;

  // start_mutex_ is taken first and held throughout, so a second start waits while this one has
  // mutex_ unlocked to join the old worker.
  std::lock_guard one_start(start_mutex_);
  std::unique_lock lock(mutex_);
  Slot& slot = slot_locked(engine.id);
  if (slot.status == "running") {
    throw Error(ErrorKind::conflict, (slot.kind == "install" ? "An install of " : "A sign-in to ") +
                                         engine.label + " is running already: wait for it or cancel it.");
  }
  // The worker of an earlier flow has ended (its status is no longer running): collect it.
  std::thread old = std::move(slot.worker);
  // The old worker may still hold mutex_ for a moment after setting its final status, so joining
  // it with the lock held could block both threads.
  lock.unlock();
  if (old.joinable()) old.join();
  lock.lock();

  auto process = std::make_shared<GuardedProcess>(spec);
  // The slot is looked up again after relocking rather than through the earlier reference.
  Slot& fresh = slot_locked(engine.id);
  fresh.kind = kind;
  fresh.status = "running";
  fresh.url.clear();
  fresh.accepts_code = false;
  fresh.error.clear();
  fresh.cancelled = false;
  fresh.output.clear();
  fresh.process = process;
  // The worker holds its own share of the process, so the process stays alive while watch() waits
  // on it, even after the slot drops its pointer.
  fresh.worker = std::thread([this, id = engine.id, process] { watch(id, process); });
  ++generation_;
}

void EngineFlows::watch(const std::string& engine_id, std::shared_ptr<GuardedProcess> process) {
  // Runs for each chunk of output while the process lives, under mutex_.
  const ProcessEnding ending = process->wait([&](std::string_view chunk) {
    std::lock_guard lock(mutex_);
    Slot& slot = slot_locked(engine_id);
    slot.output.append(chunk);
    // The output is trimmed only once it passes twice the limit, so it is not erased on every
    // chunk: at 33,000 bytes the first 16,616 go and the last 16,384 stay.
    if (slot.output.size() > 2 * kFlowOutput) slot.output.erase(0, slot.output.size() - kFlowOutput);
    if (slot.kind == "login") {
      // The first address found is kept; later ones do not replace it.
      if (slot.url.empty()) slot.url = sign_in_address(slot.output);
      if (!slot.accepts_code) slot.accepts_code = asks_for_code(slot.output);
    }
  });
  std::lock_guard lock(mutex_);
  Slot& slot = slot_locked(engine_id);
  slot.process.reset();
  // A process that has ended reads no more input, so the code field closes however it ended.
  slot.accepts_code = false;
  // Cancellation outranks the exit status, which for a stopped process would otherwise read as a
  // failure.
  if (slot.cancelled) {
    slot.status = "error";
    slot.error = "cancelled";
  } else if (ending.exit_code == 0 && ending.signal == 0 && ending.start_error == 0 && !ending.stopped) {
    slot.status = "done";
    const CliEngine* engine = find_cli_engine(engine_id);
    const std::filesystem::path bin = engine_install_prefix(state_dir_, *engine) / "node_modules" / ".bin";
    // An install can exit 0 without the expected command appearing, so it also checks that the
    // engine's program exists in the prefix's node_modules/.bin.
    if (slot.kind == "install" && find_program(engine->program, bin.string()).empty()) {
      slot.status = "error";
      slot.error =
          "npm installed " + engine->package + ", but its " + engine->program + " command is not there.";
    }
  } else {
    slot.status = "error";
    const std::string tail = output_tail(slot.output, 1500);
    // For example "npm install ended with exit code 1:" followed by the end of the kept output, or
    // just a period when there was none.
    slot.error = (slot.kind == "install" ? "npm install " : "the sign-in ") + how_it_ended(ending) +
                 (tail.empty() ? "." : ":\n" + tail);
  }
  slot.output.clear();
  ++generation_;
}

void EngineFlows::install(const CliEngine& engine) {
  // A configured npm wins; otherwise npm is looked up on PATH, and an unset PATH is searched as
  // empty.
  std::filesystem::path npm = npm_;
  if (npm.empty()) {
    const char* path = std::getenv("PATH");
    npm = find_program("npm", path ? path : "");
  }
  if (npm.empty()) {
    throw Error(ErrorKind::not_found, "Installing " + engine.label +
                                          " needs npm (Node.js), which is not on this computer: install "
                                          "Node.js, then try again.");
  }
  const std::string prefix = engine_install_prefix(state_dir_, engine).string();
  // --prefix puts the package under the engine's own folder instead of a global install; audit,
  // funding notices and non-error logging are turned off, so the kept output holds mostly errors.
  start(engine, "install", npm,
        {"install", "--prefix", prefix, "--no-audit", "--no-fund", "--loglevel", "error", engine.package},
        false);
}

void EngineFlows::login(const CliEngine& engine) {
  const std::filesystem::path program = find_cli(engine, state_dir_);
  if (program.empty()) {
    throw Error(ErrorKind::not_found, engine.label + " is not installed on this computer: install it first.");
  }
  // claude-code signs in with `auth login` and any other engine with `login`; standard input stays
  // open so that a pasted code can be written to it.
  std::vector<std::string> args = engine.id == "claude-code" ? std::vector<std::string>{"auth", "login"}
                                                             : std::vector<std::string>{"login"};
  start(engine, "login", program, std::move(args), true);
}

void EngineFlows::submit_code(const CliEngine& engine, const std::string& code) {
  std::string trimmed = code;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.erase(0, 1);
  if (trimmed.empty()) throw Error(ErrorKind::invalid, "The sign-in code is empty.");
  // A line break inside the code would send more than one line to the process, so it is refused,
  // as is anything over kMaxCode bytes.
  if (trimmed.size() > kMaxCode || trimmed.find_first_of("\r\n") != std::string::npos)
    throw Error(ErrorKind::invalid, "That is not a sign-in code: paste the code the sign-in page shows.");
  std::shared_ptr<GuardedProcess> process;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slot_locked(engine.id);
    // Only a running sign-in takes a code; the process pointer is copied so that the write happens
    // after the lock is released.
    if (slot.kind == "login" && slot.status == "running") process = slot.process;
  }
  if (!process) throw Error(ErrorKind::conflict, "No sign-in to " + engine.label + " is waiting for a code.");
  if (!process->write_input(trimmed + "\n"))
    throw Error(ErrorKind::conflict, "The sign-in to " + engine.label + " no longer takes a code.");
}

void EngineFlows::cancel(const CliEngine& engine) {
  std::lock_guard lock(mutex_);
  Slot& slot = slot_locked(engine.id);
  // There is nothing to do for an engine with no flow running; called for an unseen engine, it
  // still creates that engine's empty slot.
  if (slot.status != "running" || !slot.process) return;
  // Set before stop() so that watch() records "cancelled" instead of a failed exit.
  slot.cancelled = true;
  slot.process->stop();
}

void EngineFlows::logout(const CliEngine& engine) {
  const std::filesystem::path program = find_cli(engine, state_dir_);
  if (program.empty()) {
    throw Error(ErrorKind::not_found, engine.label + " is not installed on this computer.");
  }
  // A running install or sign-in of the same engine is ended first, so its process does not run
  // alongside the logout.
  cancel(engine);
  // The token is not cancelled anywhere, so only the 30-second and 4096-byte limits bound the
  // command.
  llm::CancelToken never;
  CommandLimits limits;
  limits.time = std::chrono::seconds(30);
  limits.output_bytes = 4096;
  const std::vector<std::string> args = engine.id == "claude-code"
                                            ? std::vector<std::string>{"auth", "logout"}
                                            : std::vector<std::string>{"logout"};
  const CommandResult result = run_bounded(program, args, program.parent_path(), limits, never);
  // Bumped before the result is checked, so cached checks look again whether or not the logout
  // succeeded.
  ++generation_;
  if (!result.succeeded()) {
    throw Error(ErrorKind::upstream, "Signing out of " + engine.label + " did not work (" +
                                         result.ending_text(limits.time) +
                                         "): " + output_tail(result.output, 500));
  }
}

std::optional<Json> EngineFlows::flow(const std::string& engine_id) const {
  std::lock_guard lock(mutex_);
  const auto found = slots_.find(engine_id);
  // An engine with no slot, or with only the empty slot that cancel() or submit_code() can create,
  // has no flow.
  if (found == slots_.end() || found->second.kind.empty()) return std::nullopt;
  const Slot& slot = found->second;
  Json flow{{"kind", slot.kind}, {"status", slot.status}};
  if (!slot.url.empty()) flow["url"] = slot.url;
  if (slot.kind == "login") flow["acceptsCode"] = slot.accepts_code;
  if (!slot.error.empty()) flow["error"] = slot.error;
  return flow;
}

void add_engine_flow_routes(Router& router, std::shared_ptr<EngineFlows> flows) {
  // Resolves the {engine} parameter; an unknown id becomes not_found, which the routes answer with
  // 404.
  const auto engine_of = [](const RouteRequest& req) -> const CliEngine& {
    const CliEngine* engine = find_cli_engine(req.param("engine"));
    if (engine == nullptr) {
      throw Error(ErrorKind::not_found, "\"" + req.param("engine") +
                                            "\" is not an engine that runs as its own program: choose "
                                            "claude-code or codex.");
    }
    return *engine;
  };
  // Every route answers the same {ok: true} once its call returns; an Error thrown by the call
  // answers the request instead.
  const Json ok{{"ok", true}};
  router.post("/engines/{engine}/install",
              [flows, engine_of, ok](const RouteRequest& req, HttpResponse& res) {
                flows->install(engine_of(req));
                reply_json(res, ok);
              });
  router.post("/engines/{engine}/login", [flows, engine_of, ok](const RouteRequest& req, HttpResponse& res) {
    flows->login(engine_of(req));
    reply_json(res, ok);
  });
  router.post("/engines/{engine}/login/code",
              [flows, engine_of, ok](const RouteRequest& req, HttpResponse& res) {
                const CliEngine& engine = engine_of(req);
                const JsonBody body(req.http);
                flows->submit_code(engine, body.required_text("code"));
                reply_json(res, ok);
              });
  router.post("/engines/{engine}/cancel", [flows, engine_of, ok](const RouteRequest& req, HttpResponse& res) {
    flows->cancel(engine_of(req));
    reply_json(res, ok);
  });
  router.post("/engines/{engine}/logout", [flows, engine_of, ok](const RouteRequest& req, HttpResponse& res) {
    flows->logout(engine_of(req));
    reply_json(res, ok);
  });
}

}  // namespace tessary::agent::runs
