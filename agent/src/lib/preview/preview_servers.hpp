#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::agent {

// How a project's development server is started: a program of the project's node_modules/.bin and its
// arguments, in which "{port}" is still to be replaced by the port.
struct PreviewCommand {
  std::string program;  // a bare name, such as "vite" or "expo"
  std::vector<std::string> args;
};

// The command from the project's package.json ("tessary.preview"), or Vite's when it names none. Throws
// Error: conflict when package.json is not JSON or the field is not a usable command.
PreviewCommand preview_command(const std::filesystem::path& folder);

// The development servers behind the live preview: one per previewed project, the project's own development
// server run in its folder, inside the command sandbox (the project writable but its history, the rest of the
// computer read-only), on a loopback port the service picks. By default that server is the project's Vite,
// told to listen on 127.0.0.1 and nothing else. A project whose pages are served by something else (Expo's
// Metro) names its server in package.json: `"tessary": {"preview": ["expo", "start", "--port", "{port}"]}`,
// a program of its node_modules/.bin and its arguments, "{port}" standing for the port the service picked.
// Whatever the server, the preview is never reachable from the network: a server found listening on any
// address other than the loopback one is ended and the start fails.
//
// start() answers the address only once the server answers HTTP. A server that still runs and answers is
// reused; one that died or stopped answering is replaced. Starts for one project are one at a time, so that
// concurrent starts share one server; stop() does not wait for a start under way, it ends it.
//
// A server's last kKeptOutputBytes of output are kept, so that a failure to start can show what it said.
// Going away stops every server (each with everything it started). Where the sandbox cannot start (no
// bubblewrap, no user namespaces) the server runs without it, as the package installs do.
class PreviewServers {
 public:
  struct Options {
    std::vector<std::string> env;  // the servers' environment ("NAME=value")
    // How long a server may take to answer before the start gives up.
    std::chrono::milliseconds start_limit{std::chrono::seconds(90)};
  };

  static constexpr std::size_t kKeptOutputBytes = 16 * 1024;

  explicit PreviewServers(Options options);
  ~PreviewServers();
  PreviewServers(const PreviewServers&) = delete;
  PreviewServers& operator=(const PreviewServers&) = delete;

  // The address of the project's development server ("http://127.0.0.1:P/"), started when needed. Throws
  // Error: conflict when the project's packages (its server) are not there or package.json names its server
  // wrongly, failed with the tail of the server's output when it does not come up or listens beyond this
  // computer, unavailable once the service is stopping.
  std::string start(const std::string& project_id, const std::filesystem::path& folder);

  // Ends the project's server and everything it started; returns once it is gone. False when none ran.
  bool stop(const std::string& project_id);

  // The port of the project's server while one runs (for tests and logs).
  std::optional<std::uint16_t> port(const std::string& project_id) const;

 private:
  struct Server;
  struct Slot;

  std::shared_ptr<Slot> slot(const std::string& project_id);
  std::shared_ptr<Server> launch(Slot& slot, const std::string& project_id,
                                 const std::filesystem::path& folder, const PreviewCommand& command);

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  bool closing_ = false;
};

// The loopback addresses are all a preview server may listen on; this lists the others that listen on
// `port` ("0.0.0.0", "::", "192.168.1.5"…), as the kernel reports them.
std::vector<std::string> non_loopback_listeners(std::uint16_t port);

// Whether something answers HTTP at http://127.0.0.1:`port`/ within `timeout` (any status counts).
bool answers_http(std::uint16_t port, std::chrono::milliseconds timeout);

// A loopback port that nothing listens on now.
std::uint16_t free_loopback_port();

}  // namespace tessary::agent
