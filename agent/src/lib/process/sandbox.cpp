/*
 * Builds the bubblewrap command line that confines project programs, and finds out once per
 * bubblewrap program whether confinement works here. sandbox_status finds the program with
 * locate_bwrap, then runs probe under a process-wide mutex and caches the answer by the program's
 * path, so later calls neither start a process nor log again. confined wraps a ProcessSpec: bwrap
 * becomes the program, sandbox_arguments supplies the mounts, and the original program and its
 * arguments follow "--". Every helper reads its settings from the given "NAME=value" list, not
 * from the service's own environment.
 */
#include "process/sandbox.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "files/path_guard.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Returns the value of the first matching entry; later duplicates are ignored. A longer name that
// merely starts with `name` does not match, because the next character must be '='. e.g.
// {"PATHX=/x", "PATH=/a", "PATH=/b"} with "PATH" gives "/a", and "PATH=" gives an empty string,
// not nothing.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::string search_path(const std::vector<std::string>& env) {
  // Only a missing PATH gets the fixed list; an empty PATH is used as it is.
  return env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
}

// The real location of `path`, or nothing when it is not there.
std::optional<fs::path> real(const fs::path& path) {
  std::error_code error;
  // The non-throwing overload: a missing path gives nothing instead of an exception, so callers
  // can skip places that are not there.
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Where the user keeps what no project program has any business reading.
std::vector<fs::path> secret_places(const std::vector<std::string>& env) {
  std::vector<fs::path> places;
  const auto home = env_value(env, "HOME");
  const auto state = env_value(env, "TESSARY_HOME");
  // TESSARY_HOME replaces ~/.tessary rather than adding to it; an empty value counts as unset.
  if (state && !state->empty()) {
    places.emplace_back(*state);
  } else if (home && !home->empty()) {
    places.push_back(fs::path(*home) / ".tessary");
  }
  if (home && !home->empty()) {
    for (const char* name : {".ssh", ".gnupg", ".local/share/keyrings", ".password-store", ".netrc", ".aws",
                             ".docker", ".kube"}) {
      places.push_back(fs::path(*home) / name);
    }
  }
  // The session bus, the keyring daemon, the display's and other programs' sockets.
  if (const auto runtime = env_value(env, "XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    places.emplace_back(*runtime);
  }
  // Added even when XDG_RUNTIME_DIR is unset, so every user's runtime folder is hidden.
  places.emplace_back("/run/user");
  return places;
}

// npm's cache: where installs fetch into and where npm keeps its logs.
fs::path npm_cache(const std::vector<std::string>& env) {
  // The lower-case setting is tried first, and the first non-empty one wins. With neither and no
  // HOME the result is empty, and sandbox_arguments then binds no cache.
  for (const char* name : {"npm_config_cache", "NPM_CONFIG_CACHE"}) {
    if (const auto value = env_value(env, name); value && !value->empty()) return fs::path(*value);
  }
  const auto home = env_value(env, "HOME");
  if (home && !home->empty()) return fs::path(*home) / ".npm";
  return {};
}

// Programs inside must not reach the user's session through what the environment points at.
std::vector<std::string> confined_environment(const std::vector<std::string>& env) {
  static const std::vector<std::string_view> kDropped = {"DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK",
                                                         "GPG_AGENT_INFO", "GNOME_KEYRING_CONTROL", "TMPDIR"};
  std::vector<std::string> out;
  for (const std::string& entry : env) {
    // The name is everything before the first '='; an entry without '=' is compared whole.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (std::find(kDropped.begin(), kDropped.end(), name) != kDropped.end()) continue;
    out.push_back(entry);
  }
  // TMPDIR is dropped above and set here, so every confined program writes to the sandbox's
  // private /tmp whatever the caller had.
  out.emplace_back("TMPDIR=/tmp");
  return out;
}

// The bubblewrap to use; empty with `problem` set when there is none.
fs::path locate_bwrap(const std::vector<std::string>& env, std::string& problem) {
  const auto chosen = env_value(env, "TESSARY_BWRAP");
  if (chosen && !chosen->empty()) {
    fs::path program(*chosen);
    // A relative TESSARY_BWRAP is searched on PATH like a command; an absolute one is only checked
    // for execute permission. When it is set but unusable, no plain bwrap is looked for.
    if (program.is_relative()) program = find_program(*chosen, search_path(env));
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      problem = "the sandbox program " + *chosen + " (TESSARY_BWRAP) is not there";
      return {};
    }
    return program;
  }
  fs::path program = find_program("bwrap", search_path(env));
  // When the given PATH has no bwrap, the system folders are tried as well.
  if (program.empty()) program = find_program("bwrap", "/usr/bin:/bin");
  if (program.empty())
    problem = "bubblewrap (bwrap), which keeps commands inside the project, is not installed";
  return program;
}

// Starts bubblewrap once with a do-nothing program inside the same kind of sandbox.
std::string probe(const fs::path& bwrap, const std::vector<std::string>& env) {
  fs::path truth = find_program("true", search_path(env));
  if (truth.empty()) truth = "/bin/true";
  // The same base mounts and namespaces as sandbox_arguments, without the hidden places or project
  // binds, so a failure here means real commands would fail too.
  const std::vector<std::string> args = {
      "--ro-bind",     "/",       "/",           "--dev",         "/dev",          "--proc",
      "/proc",         "--tmpfs", "/tmp",        "--unshare-pid", "--unshare-ipc", "--die-with-parent",
      "--new-session", "--",      truth.string()};
  std::string output;
  try {
    GuardedProcess process(ProcessSpec{bwrap, args, "/", env});
    const ProcessEnding ending = process.wait([&output](std::string_view chunk) {
      // A chunk is appended whole while the total is under 2000 bytes, so the kept text can run
      // slightly past that.
      if (output.size() < 2000) output.append(chunk);
    });
    // Works only when the process started, was neither signalled nor stopped, and exited 0; an
    // empty answer means it works.
    if (ending.start_error == 0 && ending.signal == 0 && !ending.stopped && ending.exit_code == 0) return "";
    if (ending.start_error != 0) {
      return "bubblewrap could not be started (" + std::string(std::strerror(ending.start_error)) + ")";
    }
  } catch (const std::exception& error) {
    return std::string("bubblewrap could not be started (") + error.what() + ")";
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  const auto last = output.rfind('\n');
  std::string said = last == std::string::npos ? output : output.substr(last + 1);
  return "bubblewrap cannot make a sandbox on this computer (user namespaces may be turned off)" +
         (said.empty() ? std::string() : ": " + said);
}

}  // namespace

SandboxStatus sandbox_status(const std::vector<std::string>& env) {
  SandboxStatus status;
  status.bwrap = locate_bwrap(env, status.problem);
  if (status.bwrap.empty()) return status;

  // The mutex is held across probe, so two threads asking at once start a given bubblewrap only
  // once. Nothing clears the map, so each program's answer holds until the process ends.
  static std::mutex mutex;
  static std::map<std::string, std::string> tried;  // bubblewrap → the problem ("" when it works)
  std::lock_guard lock(mutex);
  auto found = tried.find(status.bwrap.string());
  if (found == tried.end()) {
    found = tried.emplace(status.bwrap.string(), probe(status.bwrap, env)).first;
    if (found->second.empty()) {
      spdlog::info("project commands run in the sandbox of {}", status.bwrap.string());
    } else {
      spdlog::warn("project commands cannot be sandboxed: {}", found->second);
    }
  }
  // Reached for both cached and fresh answers; available is true only when the probe's problem
  // text is empty.
  status.problem = found->second;
  status.available = status.problem.empty();
  return status;
}

std::vector<std::string> sandbox_arguments(const ProcessSpec& spec, ProjectAccess access) {
  // Base layout: the whole file system read-only, fresh /dev and /proc, a private /tmp. Each later
  // mount is laid over what is already there.
  std::vector<std::string> args = {"--ro-bind", "/",     "/",       "--dev", "/dev",
                                   "--proc",    "/proc", "--tmpfs", "/tmp"};
  const auto project = real(spec.folder);
  for (const fs::path& place : secret_places(spec.env)) {
    const auto where = real(place);
    // Places that do not resolve are skipped, and "/" is never covered, which would hide the whole
    // system.
    if (!where || *where == "/") continue;
    std::error_code error;
    // A folder gets an empty tmpfs over it; a file such as ~/.netrc gets /dev/null bound read-only
    // over it. Canonical paths mean a symlinked place is hidden where it really lives.
    if (fs::is_directory(*where, error)) {
      args.insert(args.end(), {"--tmpfs", where->string()});
    } else {
      args.insert(args.end(), {"--ro-bind", "/dev/null", where->string()});
    }
  }
  // The project is bound at its canonical path when that resolves, else as given; the same path
  // serves as source, target and --chdir.
  const fs::path folder = project.value_or(spec.folder);
  args.insert(args.end(), {"--bind", folder.string(), folder.string()});
  if (access == ProjectAccess::all_but_history) {
    std::error_code error;
    const fs::path history = folder / ".git";
    const auto kind = fs::symlink_status(history, error);
    // Checked without following links: .git is bound read-only over the writable project only when
    // it exists and is not itself a symlink.
    if (!error && fs::exists(kind) && !fs::is_symlink(kind)) {
      args.insert(args.end(), {"--ro-bind", history.string(), history.string()});
    }
  }
  if (const fs::path cache = npm_cache(spec.env); !cache.empty()) {
    std::error_code error;
    // The cache is made first because real() fails on a missing path; errors are ignored, and only
    // a resolved directory is bound. A cache inside the project is already writable through the
    // project bind.
    fs::create_directories(cache, error);
    const auto where = real(cache);
    if (where && !is_within(folder, *where) && fs::is_directory(*where, error)) {
      args.insert(args.end(), {"--bind", where->string(), where->string()});
    }
  }
  // The pid namespace and --die-with-parent end everything inside when bubblewrap ends;
  // --new-session gives the program its own session.
  args.insert(args.end(), {"--chdir", folder.string(), "--unshare-pid", "--unshare-ipc", "--die-with-parent",
                           "--new-session"});
  return args;
}

ProcessSpec confined(const ProcessSpec& spec, const fs::path& bwrap, ProjectAccess access) {
  ProcessSpec out;
  out.program = bwrap;
  out.args = sandbox_arguments(spec, access);
  // "--" ends bubblewrap's options, so the program's own arguments beginning with "--" reach the
  // program.
  out.args.push_back("--");
  out.args.push_back(spec.program.string());
  out.args.insert(out.args.end(), spec.args.begin(), spec.args.end());
  out.folder = spec.folder;
  // Only the environment is filtered; folder keeps its value, so bwrap itself starts in the
  // project folder.
  out.env = confined_environment(spec.env);
  return out;
}

}  // namespace tessary::agent
