#include "server.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include "api.hpp"
#include "auth.hpp"
#include "cors.hpp"

namespace tessary::agent {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::size_t kMaxBody = 256u * 1024 * 1024;
constexpr std::size_t kKeepAliveRequests = 100;

// The path as sent, without the query: routes decode it segment by segment.
std::string_view raw_path(const std::string& target) {
  return std::string_view(target).substr(0, target.find_first_of("?#"));
}

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

std::optional<std::string> query(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

std::string allowed_list(const std::vector<Method>& methods) {
  std::string list;
  for (const Method m : methods) {
    if (!list.empty()) list += ", ";
    list += method_name(m);
  }
  return list;
}

}  // namespace

Server::Server(ServerOptions options, Router router)
    : options_(std::move(options)), router_(std::move(router)), http_(std::make_unique<httplib::Server>()) {
  const std::size_t threads = options_.threads;
  // httplib takes ownership of the queue it gets here.
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_address_family(AF_INET);
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second service share a busy port.
  // The listening socket must not leak into programs the service starts.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  http_->set_keep_alive_max_count(kKeepAliveRequests);
  http_->set_payload_max_length(kMaxBody);

  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // One catch-all per method; the router does the rest. ("." would stop at a decoded line break.)
  const char* const any = "[\\s\\S]*";
  http_->Get(any, handler);
  http_->Post(any, handler);
  http_->Put(any, handler);
  http_->Patch(any, handler);
  http_->Delete(any, handler);
  http_->Options(any, handler);
  // Failures the HTTP layer finds itself (unreadable request, body too large) still get a JSON error.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty()) reply_error(res, res.status, default_error_message(res.status));
        add_cors_headers(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

Server::~Server() {
  stop(std::chrono::milliseconds(0));
}

std::uint16_t Server::bind() {
  const bool any = options_.port == 0;
  const int port = any ? http_->bind_to_any_port(kLoopback)
                       : (http_->bind_to_port(kLoopback, options_.port) ? options_.port : -1);
  if (port <= 0 || port > 65535) {
    throw std::runtime_error(any ? std::string("cannot listen on 127.0.0.1")
                                 : "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                                       " (is another program using that port?)");
  }
  return static_cast<std::uint16_t>(port);
}

bool Server::listen() {
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) return true;
    listening_ = true;
  }
  const bool ok = http_->listen_after_bind();
  {
    std::lock_guard lock(mutex_);
    listening_ = false;
  }
  listen_ended_.notify_all();
  return ok;
}

bool Server::stop(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(mutex_);
  stop_requested_ = true;
  // httplib ignores stop() until its accept loop has begun, so keep asking until listen() is over.
  while (listening_) {
    http_->stop();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    listen_ended_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void Server::dispatch(const httplib::Request& req, httplib::Response& res) const {
  add_cors_headers(req, res);
  if (req.method == "OPTIONS") {
    answer_preflight(req, res);
    return;
  }
  const auto method = method_from_name(req.method);
  if (!method) {
    reply_error(res, 405, "The agent service does not answer " + req.method + " requests.");
    return;
  }
  const auto path = raw_path(req.target);
  const Router::Lookup lookup = router_.find(*method, path);

  // The token is checked before anything about the address is told, so strangers learn nothing.
  AuthCheck auth = check_bearer_header(header(req, "Authorization"), options_.token);
  if (auth != AuthCheck::Ok && lookup.route != nullptr && lookup.route->access == Access::HeaderOrQuery) {
    auth = check_query_token(query(req, "token"), options_.token);
  }
  if (auth != AuthCheck::Ok) {
    res.set_header("WWW-Authenticate", "Bearer");
    reply_error(res, 401, auth_failure_message(auth));
    return;
  }

  if (lookup.route == nullptr) {
    const std::string where = std::string(method_name(*method)) + " " + req.path;
    if (lookup.allowed.empty()) {
      reply_error(res, 404, "The agent service has no operation " + where + ".");
    } else {
      res.set_header("Allow", allowed_list(lookup.allowed));
      reply_error(res, 405, "The agent service does not accept " + where + ".");
    }
    return;
  }

  try {
    lookup.route->handler(RouteRequest{req, lookup.params}, res);
  } catch (const ApiError& error) {
    reply_error(res, error.status(), error.what());
  } catch (const std::exception& error) {
    // req.path, never the target: the query may carry the token.
    spdlog::error("{} {} failed: {}", method_name(*method), req.path, error.what());
    reply_error(res, 500, std::string("The agent service failed: ") + error.what());
    if (options_.on_failure) {
      options_.on_failure(std::string(method_name(*method)) + " " + lookup.route->pattern, error.what());
    }
  }
}

}  // namespace tessary::agent
