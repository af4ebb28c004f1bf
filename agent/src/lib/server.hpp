#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "router.hpp"

namespace tessary::agent {

struct ServerOptions {
  std::string token;
  std::uint16_t port = 0;
  // Each open connection holds a thread, and every run's event stream stays open for the whole run.
  std::size_t threads = 64;
  // Told of every failure that was not the caller's doing (a handler's unexpected exception), with the
  // operation's pattern (never the path, which may carry ids) and the exception's text.
  std::function<void(const std::string& operation, const std::string& what)> on_failure;
};

// The HTTP face of the service on 127.0.0.1: the token rule, cross-origin answers, JSON errors, and the
// dispatch of each request to its route.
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

  // Ends listen() and waits for it to return, for at most `grace`; true when it did. Callable from any
  // thread, also just before listen() begins.
  bool stop(std::chrono::milliseconds grace);

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res) const;

  ServerOptions options_;
  Router router_;
  std::unique_ptr<httplib::Server> http_;

  std::mutex mutex_;
  std::condition_variable listen_ended_;
  bool stop_requested_ = false;
  bool listening_ = false;
};

}  // namespace tessary::agent
