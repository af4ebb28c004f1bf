#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headset/local_authority.hpp"

namespace tessary::agent {

// This computer's IPv4 addresses that another device on the network can reach: up, not loopback, sorted.
std::vector<std::string> network_addresses();

// Sharing a project's live preview with devices on the local network. The development server listens on
// loopback only; a share is a TLS listener on the network addresses (one port for all, picked by the
// system) whose every connection is carried as bytes to the project's development server, so that pages,
// modules and the hot-reload WebSocket all pass unchanged. Each connection asks `upstream` where the server
// is now, so a development server started again on another port is still reached.
//
// Bounded: at most kMaxConnections per share (more are closed at once), a fixed buffer each way, the TLS
// handshake and the connection to the server within kHandshakeLimit, and a connection quiet for kIdleLimit
// is closed. All connections run on one thread of their own. Going away stops every share.
class LanSharing {
 public:
  // Where the project's development server listens now (a loopback port), or nothing when none runs.
  using Upstream = std::function<std::optional<std::uint16_t>(const std::string& project_id)>;

  struct Options {
    std::filesystem::path authority_folder;
    Upstream upstream;
    // The addresses to share on; network_addresses() when empty (tests give a namespace's own).
    std::function<std::vector<std::string>()> addresses = network_addresses;
  };

  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::size_t kBufferBytes = 16 * 1024;
  static constexpr std::chrono::seconds kHandshakeLimit{15};
  static constexpr std::chrono::minutes kIdleLimit{60};

  explicit LanSharing(Options options);
  ~LanSharing();
  LanSharing(const LanSharing&) = delete;
  LanSharing& operator=(const LanSharing&) = delete;

  // Shares the project (again, on the current addresses, when it already is) and returns its addresses
  // ("https://A:P/"). Throws Error: conflict when this computer has no network address, failed when no port
  // can be opened or no certificate made.
  std::vector<std::string> share(const std::string& project_id);

  // Stops sharing the project and closes its connections; false when it was not shared.
  bool stop(const std::string& project_id);

  // The project's addresses while it is shared.
  std::optional<std::vector<std::string>> urls(const std::string& project_id) const;

 private:
  struct Engine;
  struct Share;
  struct Relay;

  Options options_;
  LocalAuthority authority_;
  std::unique_ptr<Engine> engine_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Share>> shares_;
};

}  // namespace tessary::agent
