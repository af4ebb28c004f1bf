#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http/router.hpp"

namespace tessary::agent {

struct ServerOptions {
  std::string token;
  std::uint16_t port = 0;
  // Route handlers may block (git, files, the model provider), so they run on threads of their own; the
  // connections themselves, event streams included, hold none.
  std::size_t threads = 16;
  // Open connections at most. Past it the oldest connection that is only waiting for a request is
  // dropped to make room, so that a flood of idle or trickling connections cannot shut callers out.
  std::size_t max_connections = 512;
  // Told of every failure that was not the caller's doing (a handler's unexpected exception), with the
  // operation's pattern (never the path, which may carry ids) and the exception's text.
  std::function<void(const std::string& operation, const std::string& what)> on_failure;
};

struct ServerCore;

// The HTTP face of the service on 127.0.0.1: the token rule, cross-origin answers, JSON errors, and the
// dispatch of each request to its route.
//
// One I/O thread (the one in listen()) reads every request head under a deadline and settles the token
// and the route before any body is read; only then is the body read, up to the route's limit. Handlers
// run on a bounded pool; event streams are written by the I/O thread as their run's log grows.
class Server {
 public:
  Server(ServerOptions options, Router router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 at the configured port and returns the port bound. Throws std::runtime_error.
  std::uint16_t bind();

  // Serves until stop(); false when the listening socket failed.
  bool listen();

  // Ends listen() and waits for it to return, for at most `grace`; true when it did. Requests being
  // handled finish and get their answer; event streams end. Callable from any thread, also just before
  // listen() begins.
  bool stop(std::chrono::milliseconds grace);

 private:
  std::unique_ptr<ServerCore> core_;

  std::mutex mutex_;
  std::condition_variable listen_ended_;
  bool stop_requested_ = false;
  bool listening_ = false;
};

}  // namespace tessary::agent
