#include "preview/preview_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "process/guarded_process.hpp"
#include "process/installer.hpp"
#include "process/sandbox.hpp"
#include "util/atomic_file.hpp"
#include "util/domain_error.hpp"
#include "util/json_depth.hpp"
#include "util/unique_fd.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long one look at a starting server may take; the look is repeated until the start's limit.
constexpr std::chrono::milliseconds kProbeTimeout{2000};
// How long a running server may take to answer before it counts as hung and is replaced: longer, as it may
// be busy with a large change.
constexpr std::chrono::milliseconds kAliveTimeout{8000};
// How often a starting server is looked at.
constexpr std::chrono::milliseconds kProbeInterval{200};
// How much of the server's output a failure shows.
constexpr std::size_t kShownOutputBytes = 4000;
// Another program can take the picked port before the server binds it; so many ports are tried.
constexpr int kPortAttempts = 3;

constexpr std::string_view kPortWord = "{port}";

// The program of a preview command as npm installed it in the project.
fs::path program_of(const fs::path& folder, const PreviewCommand& command) {
  return folder / "node_modules" / ".bin" / command.program;
}

// How the user knows the server: Vite by its own name, anything else by the program's.
std::string server_name(const PreviewCommand& command) {
  return command.program == "vite" ? "Vite" : command.program;
}

std::vector<std::string> with_port(std::vector<std::string> args, std::uint16_t port) {
  const std::string number = std::to_string(port);
  for (std::string& arg : args) {
    for (auto at = arg.find(kPortWord); at != std::string::npos; at = arg.find(kPortWord, at + number.size()))
      arg.replace(at, kPortWord.size(), number);
  }
  return args;
}

// Servers that are only told "localhost" (Metro) bind whatever the name resolves to first, which may be ::1
// where the service looks at 127.0.0.1; Node is told to prefer IPv4 so that "localhost" is 127.0.0.1.
std::vector<std::string> server_environment(std::vector<std::string> env) {
  constexpr std::string_view kPrefer = "--dns-result-order=ipv4first";
  for (std::string& entry : env) {
    if (entry.starts_with("NODE_OPTIONS=")) {
      entry += (entry.size() > std::strlen("NODE_OPTIONS=") ? " " : "") + std::string(kPrefer);
      return env;
    }
  }
  env.push_back("NODE_OPTIONS=" + std::string(kPrefer));
  return env;
}

// One listening address of /proc/net/tcp or tcp6 ("0100007F" or 32 hex digits, each 32-bit word in the
// kernel's byte order) as text, and whether it is a loopback address.
std::optional<std::pair<std::string, bool>> listener_address(const std::string& hex) {
  char text[INET6_ADDRSTRLEN] = {};
  if (hex.size() == 8) {
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return std::nullopt;
    return std::pair{std::string(text), (ntohl(address.s_addr) >> 24) == 127};
  }
  if (hex.size() == 32) {
    in6_addr address{};
    for (int word = 0; word < 4; ++word) {
      const auto value = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
      std::memcpy(&address.s6_addr[word * 4], &value, sizeof value);
    }
    if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return std::nullopt;
    const bool loopback =
        IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    return std::pair{std::string(text), loopback};
  }
  return std::nullopt;
}

std::string address_of(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool answers_http(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !ready(fd.get(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!ready(fd.get(), POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  // The status line is enough: whatever the status, an HTTP server is there and working.
  std::string received;
  while (received.find('\n') == std::string::npos && received.size() < 64) {
    if (!ready(fd.get(), POLLIN, deadline)) return false;
    char buffer[64];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received.starts_with("HTTP/1.");
}

PreviewCommand preview_command(const fs::path& folder) {
  PreviewCommand vite{"vite", {"--host", "127.0.0.1", "--port", std::string(kPortWord), "--strictPort"}};
  const auto manifest = read_file(folder / "package.json");
  if (!manifest) return vite;
  const nlohmann::json json = parse_json<nlohmann::json>(*manifest);
  if (json.is_discarded()) {
    throw Error(ErrorKind::conflict,
                "This project's package.json is not valid JSON, so Tessary cannot tell how to start its "
                "development server. Fix package.json, then open the preview.");
  }
  if (!json.is_object() || !json.contains("tessary") || !json["tessary"].is_object() ||
      !json["tessary"].contains("preview"))
    return vite;
  const nlohmann::json& words = json["tessary"]["preview"];
  const std::string wanted =
      "The \"tessary\": {\"preview\": […]} field of this project's package.json should list the command "
      "that starts its development server: a program of node_modules/.bin, then its arguments, with "
      "\"{port}\" where the port goes";
  if (!words.is_array() || words.empty() ||
      !std::all_of(words.begin(), words.end(), [](const nlohmann::json& word) { return word.is_string(); }))
    throw Error(ErrorKind::conflict, wanted + ".");
  PreviewCommand command;
  command.program = words[0].get<std::string>();
  if (command.program.empty() || command.program == "." || command.program == ".." ||
      command.program.find('/') != std::string::npos || command.program.find('\0') != std::string::npos)
    throw Error(ErrorKind::conflict,
                wanted + "; \"" + command.program + "\" is not the name of a program there.");
  for (std::size_t i = 1; i < words.size(); ++i) command.args.push_back(words[i].get<std::string>());
  if (std::none_of(command.args.begin(), command.args.end(),
                   [](const std::string& arg) { return arg.find(kPortWord) != std::string::npos; }))
    throw Error(ErrorKind::conflict,
                wanted + "; it has no \"{port}\", so the server would not use the port Tessary picked.");
  return command;
}

std::vector<std::string> non_loopback_listeners(std::uint16_t port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", static_cast<unsigned>(port));
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      constexpr std::string_view kListening = "0A";
      if (state != kListening || colon == std::string::npos || local.substr(colon + 1) != wanted) continue;
      try {
        const auto address = listener_address(local.substr(0, colon));
        if (address && !address->second) found.push_back(address->first);
      } catch (const std::exception&) {
        // a line the kernel did not write as expected says nothing about the port
      }
    }
  }
  return found;
}

std::uint16_t free_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "getsockname");
  }
  return ntohs(address.sin_port);
}

// One running development server and what it has said.
struct PreviewServers::Server {
  std::uint16_t port = 0;
  std::unique_ptr<GuardedProcess> process;
  std::thread reader;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string output;  // the last kKeptOutputBytes or a little more
  bool ended = false;

  ~Server() {
    if (process) process->stop();
    if (reader.joinable()) reader.join();
  }

  bool running() const {
    std::lock_guard lock(mutex);
    return !ended;
  }

  // Ends it and returns once it and everything it started are gone.
  void end() {
    process->stop();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended; });
  }

  // Waits at most `interval` for the server to end.
  void pause(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, interval, [&] { return ended; });
  }

  std::string said() const {
    std::lock_guard lock(mutex);
    return output_tail(output, kShownOutputBytes);
  }
};

// A project's server, and the lock that makes its starts one at a time.
struct PreviewServers::Slot {
  std::mutex start_mutex;
  std::mutex mutex;  // `current` and `retired`
  std::shared_ptr<Server> current;
  // Set by stop(), which also takes the slot off the list: a start still holding it was stopped meanwhile
  // and must leave nothing running.
  bool retired = false;
};

PreviewServers::PreviewServers(Options options) : options_(std::move(options)) {}

PreviewServers::~PreviewServers() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [id, slot] : slots_) ids.push_back(id);
  }
  for (const std::string& id : ids) stop(id);
}

std::shared_ptr<PreviewServers::Slot> PreviewServers::slot(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  if (closing_)
    throw Error(ErrorKind::unavailable, "The agent service is stopping; the preview cannot start.");
  auto& slot = slots_[project_id];
  if (!slot) slot = std::make_shared<Slot>();
  return slot;
}

std::string PreviewServers::start(const std::string& project_id, const fs::path& folder) {
  const std::shared_ptr<Slot> slot = this->slot(project_id);
  std::lock_guard starting(slot->start_mutex);
  std::shared_ptr<Server> existing;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->retired) throw Error(ErrorKind::conflict, "The preview was stopped before it started.");
    existing = slot->current;
  }
  if (existing) {
    if (existing->running() && answers_http(existing->port, kAliveTimeout)) return address_of(existing->port);
    spdlog::info("the preview server of project {} {}; starting it again", project_id,
                 existing->running() ? "does not answer" : "has ended");
    {
      std::lock_guard lock(slot->mutex);
      if (slot->current == existing) slot->current.reset();
    }
    existing->end();
    existing.reset();
  }

  const PreviewCommand command = preview_command(folder);
  std::error_code error;
  if (!fs::exists(program_of(folder, command), error)) {
    throw Error(ErrorKind::conflict, "This project's development server (" + server_name(command) +
                                         ") is not installed, so there is nothing to preview yet. "
                                         "Install the project's packages again, then open the preview.");
  }

  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<Server> server = launch(*slot, project_id, folder, command);
    const auto deadline = Clock::now() + options_.start_limit;
    bool answered = false;
    bool stopped = false;
    for (;;) {
      if (answers_http(server->port, kProbeTimeout)) {
        answered = true;
        break;
      }
      {
        std::lock_guard lock(slot->mutex);
        stopped = slot->retired;
      }
      if (stopped || !server->running() || Clock::now() >= deadline) break;
      server->pause(kProbeInterval);
    }
    if (answered) {
      const std::vector<std::string> open = non_loopback_listeners(server->port);
      if (open.empty()) {
        spdlog::info("the preview of project {} is at {}", project_id, address_of(server->port));
        return address_of(server->port);
      }
      spdlog::warn("the preview server of project {} listens on {}; ending it", project_id, open.front());
      {
        std::lock_guard lock(slot->mutex);
        if (slot->current == server) slot->current.reset();
      }
      server->end();
      throw Error(ErrorKind::failed,
                  "The preview's development server listened on " + open.front() +
                      ", where other computers on the network could open this project, so Tessary stopped "
                      "it. Its command must keep it to this computer (127.0.0.1 or localhost).");
    }
    const bool ended = !server->running();
    {
      std::lock_guard lock(slot->mutex);
      if (slot->current == server) slot->current.reset();
    }
    server->end();
    if (stopped) throw Error(ErrorKind::conflict, "The preview was stopped before it started.");
    const std::string said = server->said();
    if (ended && said.find("already in use") != std::string::npos && attempt < kPortAttempts) continue;
    spdlog::warn("the preview server of project {} did not start", project_id);
    std::string message =
        ended ? "The preview's development server stopped before it answered"
              : "The preview's development server did not answer within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(options_.start_limit).count()) +
                    " seconds";
    if (said.empty()) {
      message += ".";
    } else {
      message += ". It said:\n" + said;
    }
    throw Error(ErrorKind::failed, message);
  }
}

std::shared_ptr<PreviewServers::Server> PreviewServers::launch(Slot& slot, const std::string& project_id,
                                                               const fs::path& folder,
                                                               const PreviewCommand& command) {
  auto server = std::make_shared<Server>();
  server->port = free_loopback_port();
  // Vite reads the host and port from its command line over its config; strictPort makes a taken port a
  // failure instead of a quiet move to another port that the service would not know.
  ProcessSpec spec{program_of(folder, command), with_port(command.args, server->port), folder,
                   server_environment(options_.env)};
  // The config is the project's own code: it runs with the project's rights and no more.
  if (const SandboxStatus sandbox = sandbox_status(spec.env); sandbox.available) {
    spec = confined(spec, sandbox.bwrap, ProjectAccess::all_but_history);
  } else {
    spdlog::warn("the preview of project {} runs outside a sandbox: {}", project_id, sandbox.problem);
  }
  try {
    server->process = std::make_unique<GuardedProcess>(spec);
  } catch (const std::exception& error) {
    throw Error(ErrorKind::failed,
                std::string("Tessary could not start the preview's development server: ") + error.what());
  }
  Server* raw = server.get();
  server->reader = std::thread([raw] {
    raw->process->wait([raw](std::string_view chunk) {
      std::lock_guard lock(raw->mutex);
      raw->output.append(chunk);
      if (raw->output.size() > 2 * kKeptOutputBytes)
        raw->output.erase(0, raw->output.size() - kKeptOutputBytes);
    });
    {
      std::lock_guard lock(raw->mutex);
      raw->ended = true;
    }
    raw->changed.notify_all();
  });
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.retired) {
      slot.current = server;
      return server;
    }
  }
  server->end();
  throw Error(ErrorKind::conflict, "The preview was stopped before it started.");
}

bool PreviewServers::stop(const std::string& project_id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(project_id);
    if (found == slots_.end()) return false;
    slot = found->second;
    slots_.erase(found);
  }
  std::shared_ptr<Server> server;
  {
    std::lock_guard lock(slot->mutex);
    slot->retired = true;
    server = std::move(slot->current);
  }
  if (!server) return false;
  server->end();
  spdlog::info("stopped the preview of project {}", project_id);
  return true;
}

std::optional<std::uint16_t> PreviewServers::port(const std::string& project_id) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(project_id);
    if (found == slots_.end()) return std::nullopt;
    slot = found->second;
  }
  std::lock_guard lock(slot->mutex);
  if (!slot->current || !slot->current->running()) return std::nullopt;
  return slot->current->port;
}

}  // namespace tessary::agent
