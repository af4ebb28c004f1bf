/*
 * Finds, probes and runs the two command-line agent tools in cli_engines. cli_engine_record and
 * cli_status ask an installed tool for its version and sign-in state with bounded commands.
 * run_cli_engine builds the tool's arguments and environment and starts it as a GuardedProcess in
 * the project folder. It splits the output into lines for the engine's CliStreamMapper, which
 * turns them into run events. The outcome comes from the cancel token first, then from the
 * mapper's failed and finished flags, and only after those from how the process ended.
 */
#include "models/cli_engines.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "models/cli_stream.hpp"
#include "process/command_runner.hpp"
#include "process/guarded_process.hpp"
#include "process/installer.hpp"
#include "runs/run_events.hpp"

// The service's own environment block, which engine_environment hands to
// project_program_environment before it adjusts PATH.
extern char** environ;

namespace tessary::agent::runs {
namespace {

// A line of the engine's output longer than this is not one of its JSON lines worth reading whole (a
// tool's result with a file's content in it stays far below).
constexpr std::size_t kMaxLine = 64 * 1024 * 1024;
// What an engine that ended without saying why leaves of its other output in the error.
constexpr std::size_t kOutputTail = 2000;

// Keeps only the text before the first newline, then drops trailing spaces and carriage returns,
// so "2.1.0 (x)\r\nmore" becomes "2.1.0 (x)".
std::string first_line(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// Sets NAME=value in an environment list, in place of one there.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  // The prefix includes the "=", so setting PATH removes "PATH=…" entries but not a "PATHEXT=…"
  // one; every match is removed before the append, so exactly one entry remains.
  const std::string prefix = name + "=";
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
  env.push_back(prefix + value);
}

// Only the `codex` engine's label is preceded by "The " in messages; every other label starts the
// sentence bare.
std::string the(const CliEngine& engine) {
  return engine.id == "codex" ? "The " + engine.label : engine.label;
}

}  // namespace

const std::vector<CliEngine>& cli_engines() {
  // A function-local static built once on first use; find_cli_engine hands out pointers into it,
  // and they stay valid for the life of the program.
  static const std::vector<CliEngine> engines = {
      {"claude-code", "Claude Code", "claude", "claude", "@anthropic-ai/claude-code"},
      {"codex", "Codex CLI", "codex", "codex", "@openai/codex"},
  };
  return engines;
}

const CliEngine* find_cli_engine(std::string_view id) {
  for (const auto& engine : cli_engines()) {
    if (engine.id == id) return &engine;
  }
  return nullptr;
}

std::filesystem::path engine_install_prefix(const std::filesystem::path& state_dir, const CliEngine& engine) {
  return state_dir / "engines" / engine.id;
}

// With an empty state_dir only PATH is searched; otherwise a copy in the engine's install prefix
// wins over one on PATH. An unset PATH is searched as an empty list.
std::filesystem::path find_cli(const CliEngine& engine, const std::filesystem::path& state_dir) {
  if (!state_dir.empty()) {
    const std::filesystem::path bin = engine_install_prefix(state_dir, engine) / "node_modules" / ".bin";
    if (auto found = find_program(engine.program, bin.string()); !found.empty()) return found;
  }
  const char* path = std::getenv("PATH");
  return find_program(engine.program, path ? path : "");
}

std::vector<std::string> engine_environment(const std::filesystem::path& state_dir, const CliEngine& engine) {
  std::vector<std::string> env = project_program_environment(environ);
  const char* path = std::getenv("PATH");
  const std::string bin = (engine_install_prefix(state_dir, engine) / "node_modules" / ".bin").string();
  // The prefix goes first so it shadows copies elsewhere on PATH; with PATH unset or empty only
  // the prefix is set, because a trailing ":" would leave an empty entry, which POSIX reads as the
  // current directory.
  set_env(env, "PATH", path && *path ? bin + ":" + path : bin);
  return env;
}

CliStatus cli_status(const CliEngine& engine, const std::filesystem::path& program,
                     const std::filesystem::path& state_dir) {
  CliStatus status;
  // A token nobody cancels: the 30-second and 8192-byte limits are what bound these probes.
  llm::CancelToken never;
  CommandLimits limits;
  limits.time = std::chrono::seconds(30);
  limits.output_bytes = 8192;
  std::error_code error;
  // Runs in state_dir when it is an existing directory, else beside the program, so a missing
  // state folder does not keep the probe from starting.
  const std::filesystem::path folder = state_dir.empty() || !std::filesystem::is_directory(state_dir, error)
                                           ? program.parent_path()
                                           : state_dir;
  try {
    const CommandResult version = run_bounded(program, {"--version"}, folder, limits, never);
    if (version.succeeded()) status.version = first_line(version.output);
    if (engine.id == "claude-code") {
      // {"loggedIn": true, "authMethod": …}: a Claude sign-in, or an API key in the environment.
      const CommandResult auth = run_bounded(program, {"auth", "status", "--json"}, folder, limits, never);
      // Parsed without exceptions: output that is not JSON fails is_object and counts as signed
      // out, as does an object without a true "loggedIn".
      const Json reply = Json::parse(auth.output, nullptr, false);
      status.signed_in = reply.is_object() && reply.value("loggedIn", false);
    } else {
      // Exit code 0 when signed in with ChatGPT or an API key.
      const CommandResult auth = run_bounded(program, {"login", "status"}, folder, limits, never);
      status.signed_in = auth.succeeded();
    }
  } catch (const std::exception& failure) {
    // A failing probe keeps whatever was filled before it, such as a version read before the
    // sign-in check threw, and is logged rather than passed on.
    spdlog::warn("{} could not say how it is: {}", engine.program, failure.what());
  }
  return status;
}

Json cli_engine_record(const CliEngine& engine, const std::filesystem::path& state_dir) {
  const std::filesystem::path program = find_cli(engine, state_dir);
  Json checks = Json::array();
  // A missing command gives status "fail" with one error check; an installed one is "ready" even
  // when signed out, and the warn check says so.
  if (program.empty()) {
    checks.push_back({{"code", engine.prefix + "_missing"},
                      {"level", "error"},
                      {"message", engine.label + " is not installed on this computer (no " + engine.program +
                                      " command on PATH)."}});
    return Json{{"id", engine.id},
                {"label", engine.label},
                {"status", "fail"},
                {"checks", checks},
                {"models", Json::array()}};
  }
  const CliStatus status = cli_status(engine, program, state_dir);
  if (status.signed_in) {
    checks.push_back({{"code", engine.prefix + "_ready"}, {"level", "ok"}, {"message", "signed in"}});
  } else {
    checks.push_back(
        {{"code", engine.prefix + "_auth_required"},
         {"level", "warn"},
         {"message", engine.label + " is installed but not signed in: sign in to use it for projects."}});
  }
  if (!status.version.empty())
    checks.push_back({{"code", engine.prefix + "_version"}, {"level", "info"}, {"message", status.version}});
  return Json{{"id", engine.id},
              {"label", engine.label},
              {"status", "ready"},
              {"checks", checks},
              {"models", Json::array()}};
}

std::vector<std::string> cli_run_arguments(const CliEngine& engine, const std::string& prompt,
                                           const std::string& model,
                                           const std::optional<ProviderChoice>& provider) {
  std::vector<std::string> args;
  // Only `claude-code` takes this branch; any other engine gets the `codex` arguments.
  if (engine.id == "claude-code") {
    // acceptEdits: file edits in the project folder go through without asking (nobody could answer in
    // print mode); what else the tool would ask for is refused and reported as a denial.
    args = {"-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "acceptEdits"};
    if (!model.empty()) args.insert(args.end(), {"--model", model});
  } else {
    // workspace-write: the commands it runs may change the project folder and nothing else.
    // approval_policy never: nobody could answer a question in exec mode; what the sandbox refuses fails.
    args = {"exec",
            "--json",
            "--skip-git-repo-check",
            "--sandbox",
            "workspace-write",
            "-c",
            "approval_policy=\"never\""};
    if (!model.empty()) args.insert(args.end(), {"--model", model});
    // Only `codex` receives a provider in its arguments; `claude-code` gets the base URL through
    // its environment in run_cli_engine. env_key names the variable run_cli_engine fills with the
    // API key.
    if (provider && !provider->base_url.empty()) {
      // A model provider of the run's own (a gateway, the tests' stand-in), spoken to with the Responses API.
      args.insert(args.end(),
                  {"-c", "model_provider=\"tessary\"", "-c", "model_providers.tessary.name=\"Tessary\"", "-c",
                   "model_providers.tessary.base_url=\"" + provider->base_url + "\"", "-c",
                   "model_providers.tessary.wire_api=\"responses\"", "-c",
                   "model_providers.tessary.env_key=\"TESSARY_ENGINE_API_KEY\""});
    }
  }
  // After `--` a prompt that begins with a dash is still the prompt.
  args.push_back("--");
  args.push_back(prompt);
  return args;
}

EngineOutcome run_cli_engine(const RunRequest& request, const RunProject& project, RunChannel& channel) {
  const CliEngine* engine = find_cli_engine(request.engine);
  if (engine == nullptr) {
    channel.emit(events::error("Unknown engine \"" + request.engine + "\"."));
    return EngineOutcome::failed;
  }
  const std::filesystem::path program = find_cli(*engine, project.state_dir);
  if (program.empty()) {
    channel.emit(events::error(the(*engine) + " is not installed on this computer (the " + engine->program +
                               " command was not found). Install it in Settings → AI for the agent, or "
                               "choose the Tessary agent for this project."));
    return EngineOutcome::failed;
  }

  std::string prompt = request.prompt;
  if (request.selection) {
    const CodeSelection& selection = *request.selection;
    prompt += "\n\nThe user selected lines " + std::to_string(selection.from_line) + "–" +
              std::to_string(selection.to_line) + " of " + selection.path + ":\n```\n" + selection.text +
              "\n```";
  }
  std::string model;
  // The model is taken only when the run's provider is this engine itself; otherwise model stays
  // empty and no `--model` is passed.
  if (request.provider && request.provider->provider == engine->id) model = request.provider->model_id;

  ProcessSpec spec;
  spec.program = program;
  spec.args = cli_run_arguments(*engine, prompt, model, request.provider);
  spec.folder = project.folder;
  spec.env = engine_environment(project.state_dir, *engine);
  // A base URL reaches `claude-code` through its environment, while `codex` got it in
  // cli_run_arguments. The API key goes into the variable each engine reads, for `codex` the one
  // env_key names.
  if (request.provider && !request.provider->base_url.empty() && engine->id == "claude-code")
    set_env(spec.env, "ANTHROPIC_BASE_URL", request.provider->base_url);
  if (request.provider && !request.provider->api_key.empty()) {
    set_env(spec.env, engine->id == "claude-code" ? "ANTHROPIC_API_KEY" : "TESSARY_ENGINE_API_KEY",
            request.provider->api_key);
  }

  const auto mapper = CliStreamMapper::for_engine(engine->id, project.folder, model);
  if (!mapper) {
    channel.emit(events::error(the(*engine) + " cannot be run by this version of Tessary yet."));
    return EngineOutcome::failed;
  }

  llm::CancelToken& cancel = channel.cancel_token();
  ProcessEnding ending;
  std::string other_output;  // what was not one of its JSON lines, for an ending without an account
  {
    GuardedProcess process(spec);
    // The waker stops the process on a cancel during the run; the check after it catches a cancel
    // that came before the waker was set.
    cancel.set_waker([&process] { process.stop(); });
    if (cancel.cancelled()) process.stop();
    std::string pending;
    const auto take_line = [&](std::string_view line) {
      std::vector<Json> made = mapper->line(line);
      // Lines that gave no events and are not JSON-shaped are kept for the error message. The
      // buffer is trimmed to its last 2000 bytes only after it passes 8000, so at 8001 bytes 6001
      // are erased at once instead of a few on every line.
      if (made.empty() && !line.starts_with("{")) {
        other_output.append(line).push_back('\n');
        if (other_output.size() > 4 * kOutputTail) other_output.erase(0, other_output.size() - kOutputTail);
      }
      for (auto& event : made) channel.emit(std::move(event));
    };
    // Chunks may end mid-line: complete lines are handed on and the unfinished rest waits in
    // pending. A line over 64 MiB is dropped unread, and what follows of it is later read as a
    // line of its own.
    ending = process.wait([&](std::string_view chunk) {
      pending.append(chunk);
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        take_line(std::string_view(pending).substr(start, end - start));
      }
      pending.erase(0, start);
      if (pending.size() > kMaxLine) pending.clear();
    });
    // A last line without a closing newline is still read.
    if (!pending.empty()) take_line(pending);
    // Cleared inside the block, before the process is destroyed, so the waker never refers to a
    // process that is gone.
    cancel.set_waker(nullptr);
  }

  // A cancelled run counts as cancelled even if stopping it made the tool report a failure, and a
  // tool that reported its own end is judged by that report whatever its exit code.
  if (cancel.cancelled()) return EngineOutcome::cancelled;
  if (mapper->failed()) return EngineOutcome::failed;
  if (mapper->finished()) return EngineOutcome::completed;
  // Reached only when the stream never reported an end; the message reads, for example, "… ended
  // with exit code 1 before it finished.", followed by the tail of the non-JSON output when there
  // is one.
  std::string how;
  if (ending.start_error != 0) {
    how = "could not be started (" + std::string(std::strerror(ending.start_error)) + ")";
  } else if (ending.signal != 0) {
    how = "was ended by signal " + std::to_string(ending.signal);
  } else {
    how = "ended with exit code " + std::to_string(ending.exit_code);
  }
  std::string message = the(*engine) + " " + how + " before it finished.";
  if (const std::string tail = output_tail(other_output, kOutputTail); !tail.empty())
    message += "\n\n" + tail;
  channel.emit(events::error(message));
  return EngineOutcome::failed;
}

}  // namespace tessary::agent::runs
