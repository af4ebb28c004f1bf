/*
 * Installs the npm packages of projects one at a time on a worker thread. install() queues one job
 * per project, work() takes the jobs in order, and run() starts npm in a GuardedProcess, sandboxed
 * when possible, turning its ending into an InstallUpdate. Every listener call and every change to
 * queue_, current_ or a job's flag and process happens under mutex_, so updates arrive in order.
 * changed_ wakes the worker for new jobs and wakes forget() when a job ends.
 */
#include "process/installer.hpp"

#include <spdlog/spdlog.h>

#include <cstring>
#include <system_error>

#include "process/guarded_process.hpp"
#include "process/sandbox.hpp"

namespace tessary::agent {
namespace {

std::string path_of(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

std::string describe_ending(const std::string& program, const ProcessEnding& ending) {
  if (ending.start_error != 0) {
    return "Tessary could not start " + program + ": " + std::strerror(ending.start_error) + ".";
  }
  if (ending.signal != 0) {
    return program + " was ended by signal " + std::to_string(ending.signal) + " (" +
           ::strsignal(ending.signal) + ").";
  }
  return program + " failed with exit code " + std::to_string(ending.exit_code) + ".";
}

}  // namespace

std::string_view install_state_name(InstallState state) {
  switch (state) {
    case InstallState::Pending:
      return "pending";
    case InstallState::Running:
      return "running";
    case InstallState::Done:
      return "done";
    case InstallState::Failed:
      return "failed";
  }
  // A value outside the four named states also reads as failed.
  return "failed";
}

std::optional<InstallState> install_state_from_name(std::string_view name) {
  for (const InstallState state :
       {InstallState::Pending, InstallState::Running, InstallState::Done, InstallState::Failed}) {
    if (install_state_name(state) == name) return state;
  }
  return std::nullopt;
}

Installer::Command Installer::npm_install() {
  return Command{"npm", {"install", "--no-audit", "--no-fund"}};
}

Installer::Installer(Listener listener, std::vector<std::string> env, Command command)
    : listener_(std::move(listener)), env_(std::move(env)), command_(std::move(command)) {
  worker_ = std::thread([this] { work(); });
}

Installer::~Installer() {
  {
    std::lock_guard lock(mutex_);
    // closing_ keeps install() from queuing more and makes the worker return once the running
    // job's wait() ends after stop(); that job is marked cancelled, so no update is sent for it.
    closing_ = true;
    queue_.clear();
    if (current_) {
      current_->cancelled = true;
      if (current_->process) current_->process->stop();
    }
  }
  changed_.notify_all();
  worker_.join();
}

void Installer::install(const std::string& project_id, const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  // A project with a job still queued keeps that one; a running job of the same project is
  // cancelled and a new one queued, so a second request starts the installation afresh.
  for (const auto& job : queue_) {
    if (job->project_id == project_id) return;
  }
  cancel_running_locked(project_id);
  queue_.push_back(std::make_shared<Job>(Job{project_id, folder, false, nullptr}));
  listener_(InstallUpdate{project_id, InstallState::Pending, ""});
  changed_.notify_all();
}

void Installer::forget(const std::string& project_id) {
  std::unique_lock lock(mutex_);
  std::erase_if(queue_, [&](const auto& job) { return job->project_id == project_id; });
  cancel_running_locked(project_id);
  // Returns only once no job of this project is running; the worker's notify_all after
  // current_.reset() ends the wait.
  changed_.wait(lock, [&] { return !current_ || current_->project_id != project_id; });
}

bool Installer::busy() const {
  std::lock_guard lock(mutex_);
  return current_ != nullptr || !queue_.empty();
}

// The caller holds mutex_. Before run() has made the process, job->process is null and only the
// flag is set; run() then stops the process itself.
void Installer::cancel_running_locked(const std::string& project_id) {
  if (current_ && current_->project_id == project_id) {
    current_->cancelled = true;
    if (current_->process) current_->process->stop();
  }
}

void Installer::work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // Checked before the queue, so jobs still queued at shutdown are never run.
      if (closing_) return;
      job = queue_.front();
      queue_.pop_front();
      current_ = job;
    }
    InstallUpdate outcome;
    try {
      outcome = run(*job);
    } catch (const std::exception& error) {
      spdlog::error("the package installation of project {} could not run: {}", job->project_id,
                    error.what());
      outcome = InstallUpdate{job->project_id, InstallState::Failed,
                              std::string("Tessary could not run the package installer: ") + error.what()};
    }
    {
      std::lock_guard lock(mutex_);
      // A cancelled job sends no final update; after install() restarts a project, the listener
      // hears only of the new job.
      if (!job->cancelled) listener_(outcome);
      job->process.reset();
      current_.reset();
    }
    changed_.notify_all();
  }
}

InstallUpdate Installer::run(Job& job) {
  std::error_code error;
  // No package.json means nothing to install, and a folder that cannot be examined counts the
  // same: the project is Done without running npm.
  if (!std::filesystem::exists(job.folder / "package.json", error)) {
    return InstallUpdate{job.project_id, InstallState::Done, ""};
  }
  const std::filesystem::path program = find_program(command_.program, path_of(env_));
  if (program.empty()) {
    return InstallUpdate{job.project_id, InstallState::Failed,
                         command_.program +
                             " was not found on this computer. Install Node.js with npm, then install the "
                             "packages again."};
  }

  // npm runs the install scripts of every package it fetches: they get the project and npm's cache, nothing
  // else of the user's.
  ProcessSpec spec{program, command_.args, job.folder, env_};
  if (const SandboxStatus sandbox = sandbox_status(env_); sandbox.available) {
    spec = confined(spec, sandbox.bwrap, ProjectAccess::all_but_history);
  } else {
    spdlog::warn("the packages of project {} are installed outside a sandbox: {}", job.project_id,
                 sandbox.problem);
  }
  // Made outside mutex_ and published to job.process under it, so that cancel_running_locked can
  // reach it; a cancel that came in between stops it at once instead of reporting Running.
  auto process = std::make_shared<GuardedProcess>(spec);
  {
    std::lock_guard lock(mutex_);
    job.process = process;
    if (job.cancelled) {
      process->stop();
    } else {
      listener_(InstallUpdate{job.project_id, InstallState::Running, ""});
    }
  }
  spdlog::info("installing the packages of project {}", job.project_id);

  std::string output;
  const ProcessEnding ending = process->wait([&output](std::string_view chunk) {
    output.append(chunk);
    // Keep what a failure would show, and a margin to find a line start in.
    if (output.size() > 4 * kInstallOutputTail) output.erase(0, output.size() - 2 * kInstallOutputTail);
  });
  if (ending.exit_code == 0 && ending.signal == 0 && ending.start_error == 0 && !ending.stopped) {
    spdlog::info("the packages of project {} are installed", job.project_id);
    return InstallUpdate{job.project_id, InstallState::Done, ""};
  }
  const std::string name = command_.program + (command_.args.empty() ? "" : " " + command_.args.front());
  if (ending.stopped) {
    return InstallUpdate{job.project_id, InstallState::Failed,
                         output_tail(output, kInstallOutputTail) + "The installation was stopped."};
  }
  spdlog::warn("the package installation of project {} failed", job.project_id);
  std::string text = output_tail(output, kInstallOutputTail);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return InstallUpdate{job.project_id, InstallState::Failed, text + describe_ending(name, ending)};
}

std::vector<std::string> project_program_environment(char** environ_list) {
  std::vector<std::string> env;
  for (char** entry = environ_list; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // These two entries are left out of every program's environment, and so is any inherited
    // setting of the four npm options below.
    if (text.starts_with("TESSARY_SIDECAR_TOKEN=") || text.starts_with("TESSARY_PARENT_PID=")) continue;
    if (text.starts_with("npm_config_update_notifier=") || text.starts_with("npm_config_fund=") ||
        text.starts_with("npm_config_audit=") || text.starts_with("npm_config_progress=")) {
      continue;
    }
    env.emplace_back(text);
  }
  // Each of the four is appended once, set to false, after the inherited entries, whose order is
  // kept.
  for (const char* quiet : {"npm_config_update_notifier=false", "npm_config_fund=false",
                            "npm_config_audit=false", "npm_config_progress=false"}) {
    env.emplace_back(quiet);
  }
  return env;
}

std::string output_tail(std::string_view output, std::size_t limit) {
  // Carriage returns (progress lines) and colour codes go first, so that the limit counts readable text.
  std::string clean;
  clean.reserve(output.size());
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') continue;
    // Only ESC [ … sequences are removed, up to their first byte from '@' to '~'; a lone ESC
    // stays, and an unterminated sequence runs to the end of the output.
    if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && !(output[end] >= '@' && output[end] <= '~')) ++end;
      i = end;
      continue;
    }
    clean.push_back(c);
  }
  if (clean.size() <= limit) return clean;
  std::string_view tail(clean);
  tail.remove_prefix(clean.size() - limit);
  const auto newline = tail.find('\n');
  // The cut text starts at the next line start unless its only newline is its last byte: with
  // "abc\ndef\nghi" and limit 6 the tail "ef\nghi" becomes "ghi", returned as "…\nghi".
  if (newline != std::string_view::npos && newline + 1 < tail.size()) tail.remove_prefix(newline + 1);
  return "…\n" + std::string(tail);
}

}  // namespace tessary::agent
