/*
 * Shares a project's preview over HTTPS on this computer's network addresses. Each share listens
 * on one port on every address and relays each device's TLS connection, decrypted, to the loopback
 * port that the upstream callback names. All network work runs on one engine thread with its own
 * io_context. The public methods run on callers' threads, touch shares_ only under mutex_, and
 * hand closing to the engine thread with asio::post. Handlers keep shares and relays alive through
 * shared_ptr captures, while a share holds its relays only weakly.
 */
#include "headset/lan_sharing.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <future>
#include <list>

#include "util/domain_error.hpp"

namespace tessary::agent {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Ports the system hands out can be taken by another program on one address before this one binds it on
// the next; so a few ports are tried.
constexpr int kPortAttempts = 8;

}  // namespace

// Lists the IPv4 addresses of interfaces that are up, leaving out loopback interfaces and every
// 127.x.x.x address. The list is sorted and an address seen twice appears once. A failing
// getifaddrs yields an empty list.
std::vector<std::string> network_addresses() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // In host order, the top byte is 127 across the whole loopback range.
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found.emplace_back(text);
  }
  ::freeifaddrs(list);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

struct LanSharing::Engine {
  asio::io_context io;
  // The work guard keeps io.run from returning while nothing is queued, so the thread waits for
  // shares instead of ending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Declared after io and work, so both exist before the thread starts using them.
  std::thread thread;

  Engine()
      : thread([this] {
          // A handler's failure ends that connection, never the service's sharing.
          for (;;) {
            // An exception from a handler leaves io.run; it is logged and run is called again, and
            // only a normal return, after halt, ends the thread.
            try {
              io.run();
              return;
            } catch (const std::exception& error) {
              spdlog::warn("sharing on the network: {}", error.what());
            }
          }
        }) {}

  // Dropping the guard and stopping the context makes run return; join waits for a handler already
  // running to finish.
  void halt() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

// Everything below the share's construction runs on the engine's thread.
struct LanSharing::Share : std::enable_shared_from_this<Share> {
  Share(asio::io_context& io, std::string project, Upstream where)
      : project_id(std::move(project)), upstream(std::move(where)), retry(io) {}

  std::string project_id;
  Upstream upstream;
  ssl::context tls{ssl::context::tls_server};
  // One listener per shared address, all on the same port; unique_ptr keeps each acceptor at a
  // fixed address, which accept's handlers capture by reference.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::string> addresses;
  std::vector<std::string> urls;
  asio::steady_timer retry;
  // Weak, so each relay lives as long as its own handlers; the share reaches only the ones still
  // alive, to close them.
  std::list<std::weak_ptr<Relay>> relays;
  // Relays admitted and not yet closed, compared with kMaxConnections; each relay's close lowers
  // it once.
  std::size_t live = 0;
  // Set once by close; pending accept and retry handlers check it and stop.
  bool closed = false;

  void accept(tcp::acceptor& acceptor);
  void admit(tcp::socket socket);
  void close();
};

// One device's connection carried to the development server and back.
struct LanSharing::Relay : std::enable_shared_from_this<Relay> {
  // share is declared first, so it is set before device is built from share->tls; server and timer
  // use the device's executor, the engine's context.
  Relay(std::shared_ptr<Share> owner, tcp::socket socket)
      : share(std::move(owner)),
        device(std::move(socket), share->tls),
        server(device.get_executor()),
        timer(device.get_executor()) {}

  std::shared_ptr<Share> share;
  ssl::stream<tcp::socket> device;
  tcp::socket server;
  asio::steady_timer timer;
  std::array<char, kBufferBytes> from_device{};
  std::array<char, kBufferBytes> from_server{};
  Clock::time_point deadline;
  bool closed = false;

  void start() {
    // The handshake has its own limit; once connected, each chunk pushes the deadline to
    // kIdleLimit from then.
    deadline = Clock::now() + kHandshakeLimit;
    watch();
    device.async_handshake(ssl::stream_base::server, [self = shared_from_this()](const error_code& error) {
      if (error) return self->close();
      self->connect();
    });
  }

  void connect() {
    // The callback gives the preview's port at connect time; with no port there is nothing to
    // relay to, and the connection closes.
    const std::optional<std::uint16_t> port = share->upstream(share->project_id);
    if (!port) return close();
    server.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), *port),
                         [self = shared_from_this()](const error_code& error) {
                           if (error || self->closed) return self->close();
                           self->deadline = Clock::now() + kIdleLimit;
                           self->device_to_server();
                           self->server_to_device();
                         });
  }

  // One read is in flight per direction, and the next starts only after the previous chunk was
  // fully written, so each buffer is reused only once it is free.
  void device_to_server() {
    device.async_read_some(asio::buffer(from_device),
                           [self = shared_from_this()](const error_code& error, std::size_t size) {
                             if (error || self->closed) return self->close();
                             self->deadline = Clock::now() + kIdleLimit;
                             asio::async_write(self->server, asio::buffer(self->from_device.data(), size),
                                               [self](const error_code& written, std::size_t) {
                                                 if (written || self->closed) return self->close();
                                                 self->device_to_server();
                                               });
                           });
  }

  void server_to_device() {
    server.async_read_some(asio::buffer(from_server),
                           [self = shared_from_this()](const error_code& error, std::size_t size) {
                             if (error || self->closed) return self->close();
                             self->deadline = Clock::now() + kIdleLimit;
                             asio::async_write(self->device, asio::buffer(self->from_server.data(), size),
                                               [self](const error_code& written, std::size_t) {
                                                 if (written || self->closed) return self->close();
                                                 self->server_to_device();
                                               });
                           });
  }

  // The deadline moves with every chunk; the timer only checks it when it comes due.
  void watch() {
    timer.expires_at(deadline);
    // A cancelled wait also lands here; the closed check ends it.
    timer.async_wait([self = shared_from_this()](const error_code&) {
      if (self->closed) return;
      if (Clock::now() >= self->deadline) return self->close();
      self->watch();
    });
  }

  // Runs only on the engine thread, so the flag alone keeps live from being lowered twice for one
  // relay. Closing the sockets ends pending reads and writes, whose handlers then call close and
  // return at once.
  void close() {
    if (closed) return;
    closed = true;
    error_code ignored;
    timer.cancel();
    device.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    device.lowest_layer().close(ignored);
    server.close(ignored);
    --share->live;
  }
};

void LanSharing::Share::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([self = shared_from_this(), &acceptor](const error_code& error, tcp::socket socket) {
    // An aborted accept means close shut this listener, and the accept loop ends there.
    if (self->closed || error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors, most likely: a moment later rather than a busy loop.
      self->retry.expires_after(std::chrono::milliseconds(200));
      self->retry.async_wait([self, &acceptor](const error_code& waited) {
        if (!waited && !self->closed) self->accept(acceptor);
      });
      return;
    }
    // Accepting resumes as soon as the socket is handed over; the handshake proceeds on its own.
    self->admit(std::move(socket));
    self->accept(acceptor);
  });
}

void LanSharing::Share::admit(tcp::socket socket) {
  // Over the limit, the connection is closed at once, before any handshake.
  if (live >= kMaxConnections) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  // Expired relays are pruned on each admission, so the list does not grow with every connection.
  relays.remove_if([](const std::weak_ptr<Relay>& relay) { return relay.expired(); });
  auto relay = std::make_shared<Relay>(shared_from_this(), std::move(socket));
  ++live;
  relays.push_back(relay);
  relay->start();
}

void LanSharing::Share::close() {
  if (closed) return;
  closed = true;
  error_code ignored;
  retry.cancel();
  // Closing the listeners and the live relays ends every pending operation of the share; the share
  // itself goes once the last handler holding it has run.
  for (auto& acceptor : acceptors) acceptor->close(ignored);
  for (const auto& weak : relays) {
    if (const auto relay = weak.lock()) relay->close();
  }
  relays.clear();
}

LanSharing::LanSharing(Options options)
    : options_(std::move(options)),
      authority_(options_.authority_folder),
      engine_(std::make_unique<Engine>()) {}

LanSharing::~LanSharing() {
  // The thread first, so that nothing runs while the shares' listeners close; what is still queued goes
  // with the engine.
  engine_->halt();
  {
    // With the thread stopped, the listeners are closed from here; queued handlers are destroyed
    // with the engine's context, and the shares they hold with them.
    std::lock_guard lock(mutex_);
    for (auto& [id, share] : shares_) {
      error_code ignored;
      for (auto& acceptor : share->acceptors) acceptor->close(ignored);
    }
    shares_.clear();
  }
  engine_.reset();
}

std::vector<std::string> LanSharing::share(const std::string& project_id) {
  // The addresses are read on every call, so a share made before the computer changed networks is
  // made again on the new ones.
  const std::vector<std::string> addresses = options_.addresses();
  if (addresses.empty()) {
    throw Error(
        ErrorKind::conflict,
        "This computer is not connected to a network, so there is no address to share the preview on. "
        "Connect to the same Wi-Fi as the headset, then share again.");
  }
  {
    std::lock_guard lock(mutex_);
    // Same addresses as the existing share: its urls are returned and nothing new is opened.
    if (const auto found = shares_.find(project_id);
        found != shares_.end() && found->second->addresses == addresses) {
      return found->second->urls;
    }
  }
  // The server identity is requested for exactly the addresses being shared.
  const LocalAuthority::ServerIdentity identity = authority_.server_for(addresses);

  auto share = std::make_shared<Share>(engine_->io, project_id, options_.upstream);
  share->addresses = addresses;
  try {
    // Only TLS 1.2 and newer remain: SSL 2 and 3 and TLS 1.0 and 1.1 are switched off.
    share->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    share->tls.use_certificate_chain(asio::buffer(identity.chain_pem));
    share->tls.use_private_key(asio::buffer(identity.key_pem), ssl::context::pem);
  } catch (const std::exception& error) {
    throw Error(
        ErrorKind::failed,
        std::string("Tessary could not use its certificate for sharing on the network: ") + error.what());
  }

  std::vector<std::string> shared_on;
  // Each attempt binds the first usable address to port 0 and takes the port the system gives it,
  // then binds every other address to that port. If one reports address_in_use, the attempt's
  // listeners are all dropped and the next attempt restarts from port 0. Attempts continue, up to
  // kPortAttempts, until one yields a listener.
  for (int attempt = 1; attempt <= kPortAttempts && share->acceptors.empty(); ++attempt) {
    std::uint16_t port = 0;
    bool taken = false;
    shared_on.clear();
    for (const std::string& address : addresses) {
      error_code error;
      const auto ip = asio::ip::make_address_v4(address, error);
      if (error) continue;
      auto acceptor = std::make_unique<tcp::acceptor>(engine_->io);
      acceptor->open(tcp::v4(), error);
      if (!error) acceptor->bind(tcp::endpoint(ip, port), error);
      if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
      // address_in_use counts only once a port was chosen; at port 0 it is treated like any other
      // error and that address is skipped.
      if (error == asio::error::address_in_use && port != 0) {
        taken = true;
        break;
      }
      // An address that went away since it was listed is left out.
      if (error) continue;
      if (port == 0) port = acceptor->local_endpoint().port();
      share->acceptors.push_back(std::move(acceptor));
      shared_on.push_back(address);
    }
    if (taken) {
      share->acceptors.clear();
      continue;
    }
    for (const std::string& address : shared_on) {
      share->urls.push_back("https://" + address + ":" + std::to_string(port) + "/");
    }
  }
  if (share->acceptors.empty()) {
    throw Error(ErrorKind::failed,
                "Tessary could not open a port on this computer's network addresses to share the preview.");
  }

  // The new share goes into the map before the old one is closed, so urls answers with the new
  // addresses at once.
  std::shared_ptr<Share> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = shares_[project_id];
    replaced = std::move(slot);
    slot = share;
  }
  // Closing and accepting are posted to the engine thread, which runs all of a share's asio work.
  if (replaced) asio::post(engine_->io, [replaced] { replaced->close(); });
  asio::post(engine_->io, [share] {
    for (auto& acceptor : share->acceptors) share->accept(*acceptor);
  });
  spdlog::info("sharing the preview of project {} on {} address(es)", project_id, share->urls.size());
  return share->urls;
}

bool LanSharing::stop(const std::string& project_id) {
  std::shared_ptr<Share> share;
  {
    std::lock_guard lock(mutex_);
    const auto found = shares_.find(project_id);
    if (found == shares_.end()) return false;
    share = std::move(found->second);
    shares_.erase(found);
  }
  // Returns once the listeners are closed, so that the addresses stop answering before the reply.
  auto done = std::make_shared<std::promise<void>>();
  // The wait is bounded at 10 seconds, and true is returned whether or not closing finished within
  // it.
  std::future<void> closed = done->get_future();
  asio::post(engine_->io, [share, done] {
    share->close();
    done->set_value();
  });
  closed.wait_for(std::chrono::seconds(10));
  spdlog::info("stopped sharing the preview of project {}", project_id);
  return true;
}

// Reads the map only, so it reports a share as soon as share stored it, even before its listeners
// begin accepting.
std::optional<std::vector<std::string>> LanSharing::urls(const std::string& project_id) const {
  std::lock_guard lock(mutex_);
  const auto found = shares_.find(project_id);
  if (found == shares_.end()) return std::nullopt;
  return found->second->urls;
}

}  // namespace tessary::agent
