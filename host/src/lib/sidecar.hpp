// The agent service as a child process: its token, its start, the watcher that relays its output and learns
// where it listens, and the managed state that holds the handle and the latest ready record.
// The watcher runs on the main loop; the locks stay so that the state's types say who may share them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.hpp"

namespace tessary {

struct SidecarReady {
  std::uint16_t port = 0;
  std::string token;

  nlohmann::ordered_json to_json() const { return {{"port", port}, {"token", token}}; }
  bool operator==(const SidecarReady&) const = default;
};

// Handle of the running agent process, or none. Taken out (and killed) when the application exits.
class Sidecar {
 public:
  void store(std::shared_ptr<ChildProcess> child);
  std::shared_ptr<ChildProcess> take();

 private:
  std::mutex lock_;
  std::shared_ptr<ChildProcess> child_;
};

// The latest ready record; replaced by each valid ready line, never cleared.
class SidecarState {
 public:
  void store(SidecarReady ready);
  std::optional<SidecarReady> get();

 private:
  std::mutex lock_;
  std::optional<SidecarReady> ready_;
};

// 64 lower-case hexadecimal characters from 32 bytes of the system's secure random source.
std::string random_token();

// The port of a ready line (already decoded and trimmed), or nothing when the line is not a valid one.
std::optional<std::uint16_t> parse_ready_line(std::string_view line);

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);
std::string trim(std::string_view text);
std::string trim_end(std::string_view text);

// Sends a host event to the client; called on the main loop.
using EmitEvent = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// Consumes the agent's output events. Exposed so that the rules can be tested without a process.
class SidecarWatcher {
 public:
  SidecarWatcher(SidecarState& state, EmitEvent emit, std::string token)
      : state_(state), emit_(std::move(emit)), token_(std::move(token)) {}
  void handle(const ChildEvent& event);

 private:
  SidecarState& state_;
  EmitEvent emit_;
  std::string token_;
};

struct SidecarLaunch {
  std::filesystem::path executable;  // tessary-agent beside the host
  std::filesystem::path templates;   // the shipped templates folder
  long parent_pid;
  std::string hosted_url{};  // the hosted service in effect, handed on so that both talk to the same one
};

// The agent's command line and environment, with a given token and port argument.
ChildProcess::Command agent_command(const SidecarLaunch& launch, const std::string& token,
                                    const std::string& port);

// Starts the agent and watches it on the main loop. Fails with the system's error when it cannot be started.
// The watcher keeps the state object by reference, so it must outlive the process (it does: it is
// application state). An agent that dies stays dead: nothing here starts it again.
bool spawn_sidecar(const SidecarLaunch& launch, Sidecar& sidecar, SidecarState& state, EmitEvent emit,
                   std::string& error);

}  // namespace tessary
