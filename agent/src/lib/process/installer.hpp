#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessary::agent {

class GuardedProcess;

// The state of a project's package installation as the project record carries it.
enum class InstallState { Pending, Running, Done, Failed };

std::string_view install_state_name(InstallState state);
std::optional<InstallState> install_state_from_name(std::string_view name);

struct InstallUpdate {
  std::string project_id;
  InstallState state;
  std::string error;  // with Failed: the installer's last output and how it ended
};

// How much of the installer's output a failure keeps.
inline constexpr std::size_t kInstallOutputTail = 6000;

// Installs the packages of projects, one project at a time, in the order asked: `npm install` in the project
// folder when it has a package.json, nothing (done at once) when it has none. Each state change goes to the
// listener: Pending when a project is queued, Running when its installer starts, then Done or Failed.
class Installer {
 public:
  // Gets every change; called with the installer's lock held, so it must not call back into the installer.
  using Listener = std::function<void(const InstallUpdate&)>;

  struct Command {
    std::string program;  // looked up in PATH
    std::vector<std::string> args;
  };
  static Command npm_install();

  // `env` is the environment the installer runs with ("NAME=value").
  Installer(Listener listener, std::vector<std::string> env, Command command = npm_install());
  // Stops the running installation and waits for it; queued ones are dropped (their records stay pending).
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Queues the installation of the project's packages. A project that is queued already keeps its place; one
  // whose installer runs is stopped and queued again.
  void install(const std::string& project_id, const std::filesystem::path& folder);

  // Drops the project: off the queue, and a running installer is stopped; returns once it is gone.
  void forget(const std::string& project_id);

  // Whether an installation is queued or running.
  bool busy() const;

 private:
  struct Job {
    std::string project_id;
    std::filesystem::path folder;
    bool cancelled = false;
    std::shared_ptr<GuardedProcess> process;
  };

  void work();
  InstallUpdate run(Job& job);
  void cancel_running_locked(const std::string& project_id);

  Listener listener_;
  std::vector<std::string> env_;
  Command command_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> current_;
  bool closing_ = false;
  std::thread worker_;
};

// The environment the service hands to programs it runs for projects: its own, without what belongs to the
// service alone (the token), with npm kept quiet about updates, funding and audits.
std::vector<std::string> project_program_environment(char** environ_list);

// The text kept from an installer's output: its last `limit` bytes, starting at a whole line, without
// carriage returns or terminal colour codes.
std::string output_tail(std::string_view output, std::size_t limit);

}  // namespace tessary::agent
