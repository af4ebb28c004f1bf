#include "http/server.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <optional>
#include <stdexcept>

#include "http/api.hpp"
#include "http/auth.hpp"
#include "http/cors.hpp"

namespace tessary::agent {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// A whole request head must arrive within this, counted from when the connection is ready for it (so it
// also ends an idle kept-alive connection).
constexpr std::chrono::seconds kHeadTimeout{10};
// The body, once the token and the route have let it in.
constexpr std::chrono::seconds kBodyTimeout{120};
// One write to a reader that has stopped reading.
constexpr std::chrono::seconds kWriteTimeout{60};
// After the last answer, how long the rest of what the caller sends is read and dropped, so that closing
// with unread bytes does not reset the connection before the caller has read the answer.
constexpr std::chrono::seconds kLingerTimeout{2};
// When descriptors run out, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kKeepAliveRequests = 100;
constexpr std::size_t kFileChunk = 64 * 1024;

// The path as sent, without the query: routes decode it segment by segment.
std::string_view raw_path(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::string text(beast::string_view view) {
  return std::string(view.data(), view.size());
}

std::optional<std::string> header(const HttpRequest& req, std::string_view name) {
  const auto found = req.headers.find(name);
  if (found == req.headers.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> query(const HttpRequest& req, std::string_view name) {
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

bool has_no_body(int status) {
  return status < 200 || status == 204 || status == 304;
}

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Header text from a handler never carries a line break into the head.
void append_clean(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
}

std::string megabytes(std::size_t bytes) {
  return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

void reply_too_large(HttpResponse& res, std::size_t limit) {
  reply_error(res, 413,
              "The request is too large for this operation (the limit is " + megabytes(limit) + ").");
}

}  // namespace

class Connection;

// What the connections share. Everything but `workers` and `options` is touched on the I/O thread only.
struct ServerCore {
  ServerCore(ServerOptions server_options, Router server_router)
      : options(std::move(server_options)),
        router(std::move(server_router)),
        workers(std::max<std::size_t>(options.threads, 1)) {}

  void accept_next();
  void on_acceptable(const beast::error_code& ec);
  // Makes room for one more connection; false when every open one is busy.
  bool make_room();
  // Lets the oldest connection that is only waiting go; false when there is none.
  bool drop_oldest_idle();
  void begin_stop();

  const ServerOptions options;
  const Router router;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer accept_pause{io};
  std::list<std::weak_ptr<Connection>> connections;  // oldest first
  bool stopping = false;
  bool accept_failed = false;
  // Last: its threads end before the rest goes.
  net::thread_pool workers;
};

// One caller's connection: requests one after another (kept alive), each read head first; an answer in
// memory, read from a file as it goes out, or an event stream written as its run's log grows.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, tcp::socket socket)
      : core_(core), stream_(std::move(socket)), timer_(core.io) {}

  void start() { read_head(); }

  // Waiting for a request, or lingering after the last: dropping it loses nothing.
  bool idle() const { return phase_ == Phase::Head || phase_ == Phase::Closing; }
  void drop() { close_now(); }

  void server_stopping() {
    switch (phase_) {
      case Phase::Head:
      case Phase::Body:
      case Phase::Closing:
        close_now();
        break;
      case Phase::Streaming:
        pump();  // sends what is there, then the end
        break;
      default:
        break;  // the answer being made or written still goes out, then the connection closes
    }
  }

 private:
  enum class Phase { Head, Body, Working, Writing, Streaming, Closing, Closed };

  void read_head() {
    phase_ = Phase::Head;
    request_ = HttpRequest{};
    lookup_ = Router::Lookup{};
    head_only_ = false;
    old_version_ = false;
    head_.emplace();
    head_->header_limit(kMaxHead);
    // The route's limit applies once the body is let in. (Not boost::none: Beast 1.74 takes that for a
    // limit below any Content-Length.)
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kHeadTimeout);
    http::async_read_header(
        stream_, buffer_, *head_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(const beast::error_code& ec) {
    if (phase_ == Phase::Closed) return;
    if (ec) {
      keep_alive_ = false;
      if (ec == http::error::header_limit) {
        HttpResponse res;
        reply_error(res, 431, default_error_message(431));
        return send(std::move(res));
      }
      if (is_parse_error(ec)) {
        HttpResponse res;
        reply_error(res, 400, default_error_message(400));
        return send(std::move(res));
      }
      return close_now();  // gone, or too slow
    }
    ++served_;
    const auto& message = head_->get();
    request_.method = text(message.method_string());
    request_.target = text(message.target());
    const std::string_view target = request_.target;
    const std::string_view path = raw_path(target);
    request_.path = percent_decode(path);
    if (path.size() < target.size() && target[path.size()] == '?') {
      const std::string_view rest = target.substr(path.size() + 1);
      request_.params = parse_query(rest.substr(0, rest.find('#')));
    }
    for (const auto& field : message)
      request_.headers.emplace(text(field.name_string()), text(field.value()));
    head_only_ = message.method() == http::verb::head;
    keep_alive_ = message.keep_alive();
    old_version_ = message.version() < 11;
    const bool has_body = !head_->is_done();
    const bool expects_continue =
        !old_version_ && same_words(request_.get_header_value("Expect"), "100-continue");

    // Every answer given here comes before the body is read; a body that was sent anyway is dropped with
    // the connection.
    HttpResponse res;
    add_cors_headers(request_, res);
    const auto answer_now = [&] {
      if (has_body) keep_alive_ = false;
      send(std::move(res));
    };
    if (message.method() == http::verb::options) {
      answer_preflight(request_, res);
      return answer_now();
    }
    const auto method = method_from_name(request_.method);
    if (!method) {
      if (message.method() == http::verb::unknown) {
        reply_error(res, 400, default_error_message(400));
      } else {
        reply_error(res, 405, "The agent service does not answer " + request_.method + " requests.");
      }
      return answer_now();
    }
    lookup_ = core_.router.find(*method, path);

    // The token is checked before anything about the address is told, so strangers learn nothing.
    AuthCheck auth = check_bearer_header(header(request_, "Authorization"), core_.options.token);
    if (auth != AuthCheck::Ok && lookup_.route != nullptr && lookup_.route->access == Access::HeaderOrQuery) {
      auth = check_query_token(query(request_, "token"), core_.options.token);
    }
    if (auth != AuthCheck::Ok) {
      res.set_header("WWW-Authenticate", "Bearer");
      reply_error(res, 401, auth_failure_message(auth));
      return answer_now();
    }

    if (lookup_.route == nullptr) {
      const std::string where = std::string(method_name(*method)) + " " + request_.path;
      if (lookup_.allowed.empty()) {
        reply_error(res, 404, "The agent service has no operation " + where + ".");
      } else {
        res.set_header("Allow", allowed_list(lookup_.allowed));
        reply_error(res, 405, "The agent service does not accept " + where + ".");
      }
      return answer_now();
    }

    if (!has_body) return work();
    const std::size_t limit = lookup_.route->max_body;
    if (const auto length = head_->content_length(); length && *length > limit) {
      reply_too_large(res, limit);
      return answer_now();
    }
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(limit);
    if (!expects_continue) return read_body();
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    write(net::buffer(out_), &Connection::read_body);
  }

  void read_body() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Body;
    stream_.expires_after(kBodyTimeout);
    http::async_read(stream_, buffer_, *body_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(const beast::error_code& ec) {
    if (phase_ == Phase::Closed) return;
    if (ec) {
      keep_alive_ = false;
      HttpResponse res;
      add_cors_headers(request_, res);
      if (ec == http::error::body_limit) {
        reply_too_large(res, lookup_.route->max_body);
      } else if (is_parse_error(ec)) {
        reply_error(res, 400, default_error_message(400));
      } else {
        return close_now();
      }
      return send(std::move(res));
    }
    request_.body = std::move(body_->get().body());
    body_.reset();
    work();
  }

  // Handlers may block, so they run on the pool; the answer comes back to the I/O thread. The guard keeps
  // the I/O loop (and so listen()) going until it has.
  void work() {
    phase_ = Phase::Working;
    stream_.expires_never();
    net::post(core_.workers, [self = shared_from_this(), guard = net::make_work_guard(core_.io)]() mutable {
      HttpResponse res = self->handle();
      net::io_context& io = self->core_.io;
      net::post(io, [self = std::move(self), res = std::move(res), guard = std::move(guard)]() mutable {
        self->send(std::move(res));
      });
    });
  }

  HttpResponse handle() const {
    HttpResponse res;
    add_cors_headers(request_, res);
    const Route& route = *lookup_.route;
    const auto method = method_name(route.method);
    try {
      route.handler(RouteRequest{request_, lookup_.params}, res);
    } catch (const Error& error) {
      reply_error(res, http_status(error.kind()), error.what());
    } catch (const std::exception& error) {
      // The path, never the target: the query may carry the token.
      spdlog::error("{} {} failed: {}", method, request_.path, error.what());
      reply_error(res, 500, std::string("The agent service failed: ") + error.what());
      if (core_.options.on_failure) {
        core_.options.on_failure(std::string(method) + " " + route.pattern, error.what());
      }
    }
    return res;
  }

  std::string head_text(const HttpResponse& res, std::optional<std::size_t> length, bool chunked) const {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " ";
    const auto reason = http::obsolete_reason(static_cast<http::status>(res.status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& [name, value] : res.headers) {
      if (same_words(name, "Content-Length") || same_words(name, "Transfer-Encoding") ||
          same_words(name, "Connection")) {
        continue;
      }
      append_clean(out, name);
      out += ": ";
      append_clean(out, value);
      out += "\r\n";
    }
    if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
    if (chunked) out += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive_) {
      out += "Connection: close\r\n";
    } else if (old_version_) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  void send(HttpResponse res) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Writing;
    if (core_.stopping || served_ >= kKeepAliveRequests) keep_alive_ = false;
    response_ = std::move(res);
    if (response_.stream) {
      if (!head_only_) return start_stream();
      response_.stream.reset();
      keep_alive_ = false;
      out_ = head_text(response_, std::nullopt, true);
      return write_out();
    }
    if (response_.content_size) return send_content();
    send_body();
  }

  void send_body() {
    const bool bodyless = has_no_body(response_.status);
    out_ = head_text(response_, bodyless ? std::nullopt : std::optional(response_.body.size()), false);
    if (head_only_ || bodyless) return write_out();
    write(std::array<net::const_buffer, 2>{net::buffer(out_), net::buffer(response_.body)},
          &Connection::after_answer);
  }

  void write_out() { write(net::buffer(out_), &Connection::after_answer); }

  // Writes `buffers` under the write deadline, then goes on with `next`; a failed write ends the connection.
  template <typename Buffers>
  void write(const Buffers& buffers, void (Connection::*next)()) {
    stream_.expires_after(kWriteTimeout);
    net::async_write(stream_, buffers, [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      ((*self).*next)();
    });
  }

  // Bytes read as they go out, one range of them when a GET asks for it.
  void send_content() {
    const std::size_t size = *response_.content_size;
    response_.set_header("Accept-Ranges", "bytes");
    ByteRange range;
    if (request_.method == "GET" && response_.status == 200) {
      const auto asked = header(request_, "Range");
      range = parse_byte_range(asked ? std::optional<std::string_view>(*asked) : std::nullopt, size);
    }
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
      reply_error(response_, 416, default_error_message(416));
      response_.set_header("Content-Range", "bytes */" + std::to_string(size));
      return send_body();
    }
    content_at_ = 0;
    content_end_ = size;
    if (range.kind == ByteRange::Kind::Part) {
      response_.status = 206;
      response_.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
      content_at_ = range.first;
      content_end_ = range.last + 1;
    }
    out_ = head_text(response_, content_end_ - content_at_, false);
    if (head_only_) return write_out();
    write(net::buffer(out_), &Connection::next_content);
  }

  void next_content() {
    if (content_at_ >= content_end_) return after_answer();
    const std::size_t want = std::min(kFileChunk, content_end_ - content_at_);
    chunk_.clear();
    try {
      response_.content_reader(content_at_, want, chunk_);
    } catch (const std::exception& error) {
      spdlog::warn("{} {}: reading the answer failed: {}", request_.method, request_.path, error.what());
      chunk_.clear();
    }
    // Content that shrank while it went out: the caller sees the answer cut short.
    if (chunk_.empty()) return close_now();
    if (chunk_.size() > want) chunk_.resize(want);
    content_at_ += chunk_.size();
    write(net::buffer(chunk_), &Connection::next_content);
  }

  // An event stream is not kept alive after it ends, and holds no thread while it lasts: its log wakes
  // it, a timer brings its heartbeat, and a read kept pending on the socket notices a reader that left.
  void start_stream() {
    keep_alive_ = false;
    stream_body_ = std::move(response_.stream);
    out_ = head_text(response_, std::nullopt, true);
    write(net::buffer(out_), &Connection::begin_streaming);
  }

  void begin_streaming() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Streaming;
    const std::weak_ptr<Connection> weak = weak_from_this();
    const auto posted = wake_posted_;
    net::io_context& io = core_.io;
    stream_body_->start([weak, posted, &io] {
      // Many appends in a burst make one wake.
      if (posted->exchange(true)) return;
      net::post(io, [weak, posted] {
        posted->store(false);
        if (const auto self = weak.lock()) self->pump();
      });
    });
    watch();
    pump();
  }

  // A read kept pending while the connection is busy writing or lingering; what the caller sends then
  // is dropped, and its leaving (or the linger's end) closes the connection.
  void watch() {
    watching_ = true;
    stream_.socket().async_read_some(net::buffer(scratch_),
                                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                       self->watching_ = false;
                                       if (ec) return self->close_now();  // the caller went away
                                       if (self->phase_ != Phase::Closed) self->watch();
                                     });
  }

  void pump() {
    if (phase_ != Phase::Streaming) return;
    const auto now = Clock::now();
    if (writing_) {
      // A reader that stopped reading gets no further.
      if (now - write_started_ >= kWriteTimeout) return close_now();
      return wake_by(write_started_ + kWriteTimeout);
    }
    StreamBody::Pull pull = stream_body_->pull(now);
    if (core_.stopping) pull.done = true;
    out_.clear();
    if (!pull.data.empty()) {
      char size[32];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", pull.data.size());
      out_.reserve(pull.data.size() + static_cast<std::size_t>(n) + 8);
      out_.append(size, static_cast<std::size_t>(n));
      out_ += pull.data;
      out_ += "\r\n";
    }
    if (pull.done) out_ += "0\r\n\r\n";
    if (pull.next && !pull.done) wake_by(*pull.next);
    if (out_.empty()) return;
    writing_ = true;
    write_started_ = now;
    // Straight to the socket: a deadline per write would cost each event two timer changes.
    net::async_write(stream_.socket(), net::buffer(out_),
                     [self = shared_from_this(), done = pull.done](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->close_now();
                       if (done) return self->linger_close();
                       self->pump();
                     });
  }

  // Makes sure pump() runs again by `when`. A wake already due sooner is kept (pump() then finds nothing
  // to do and asks again), so that a stream busy with events does not reset its timer for each one.
  void wake_by(Clock::time_point when) {
    if (timer_armed_ && timer_due_ <= when) return;
    timer_armed_ = true;
    timer_due_ = when;
    timer_.expires_at(when);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (const auto self = weak.lock()) {
        self->timer_armed_ = false;
        self->pump();
      }
    });
  }

  void after_answer() {
    if (phase_ == Phase::Closed) return;
    if (keep_alive_ && !core_.stopping) return read_head();
    linger_close();
  }

  void linger_close() {
    if (phase_ == Phase::Closed) return;
    stream_body_.reset();
    if (core_.stopping) return close_now();
    phase_ = Phase::Closing;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    timer_.expires_after(kLingerTimeout);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (const auto self = weak.lock()) self->close_now();
    });
    if (!watching_) watch();
  }

  void close_now() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    timer_.cancel();
    stream_body_.reset();  // ends its subscription and counts the stream as closed
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  Phase phase_ = Phase::Head;
  std::size_t served_ = 0;
  bool keep_alive_ = true;
  bool old_version_ = false;
  bool head_only_ = false;

  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  HttpRequest request_;
  Router::Lookup lookup_;

  HttpResponse response_;
  std::string out_;
  std::string chunk_;
  std::size_t content_at_ = 0;
  std::size_t content_end_ = 0;

  std::shared_ptr<StreamBody> stream_body_;
  bool writing_ = false;
  Clock::time_point write_started_;
  bool timer_armed_ = false;
  Clock::time_point timer_due_;
  bool watching_ = false;
  const std::shared_ptr<std::atomic<bool>> wake_posted_ = std::make_shared<std::atomic<bool>>(false);
  std::array<char, 4096> scratch_{};
};

void ServerCore::accept_next() {
  if (stopping) return;
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) { on_acceptable(ec); });
}

bool ServerCore::make_room() {
  connections.remove_if([](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
  return connections.size() < options.max_connections || drop_oldest_idle();
}

bool ServerCore::drop_oldest_idle() {
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    const auto connection = it->lock();
    if (connection && connection->idle()) {
      connection->drop();
      connections.erase(it);
      return true;
    }
  }
  return false;
}

void ServerCore::on_acceptable(const beast::error_code& ec) {
  if (stopping || ec == net::error::operation_aborted) return;
  if (ec) {
    spdlog::error("the listening socket failed: {}", ec.message());
    accept_failed = true;
    return begin_stop();
  }
  for (;;) {
    // The connection must not leak into programs the service starts.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors: let an idle connection go and try again shortly instead of spinning.
        spdlog::warn("cannot take a connection: {}", std::strerror(error));
        drop_oldest_idle();
        accept_pause.expires_after(kAcceptPause);
        accept_pause.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept_next();
        });
        return;
      }
      spdlog::error("the listening socket failed: {}", std::strerror(error));
      accept_failed = true;
      return begin_stop();
    }
    if (!make_room()) {
      ::close(fd);
      continue;
    }
    tcp::socket socket(io);
    beast::error_code assign_error;
    socket.assign(tcp::v4(), fd, assign_error);
    if (assign_error) {
      ::close(fd);
      continue;
    }
    // Events are small writes that must not wait for the previous one's acknowledgement.
    socket.set_option(tcp::no_delay(true), assign_error);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->start();
  }
  accept_next();
}

void ServerCore::begin_stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  for (const auto& weak : connections) {
    if (const auto connection = weak.lock()) connection->server_stopping();
  }
}

Server::Server(ServerOptions options, Router router)
    : core_(std::make_unique<ServerCore>(std::move(options), std::move(router))) {}

Server::~Server() {
  stop(std::chrono::milliseconds(0));
  {
    // The I/O loop must be over before what it uses goes.
    std::unique_lock lock(mutex_);
    listen_ended_.wait(lock, [this] { return !listening_; });
  }
  core_->workers.join();
}

std::uint16_t Server::bind() {
  const std::uint16_t wanted = core_->options.port;
  tcp::acceptor& acceptor = core_->acceptor;
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) {
    // The listening socket must not leak into programs the service starts.
    ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second service share a busy port.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  }
  if (!ec) acceptor.bind(tcp::endpoint(net::ip::make_address_v4(kLoopback), wanted), ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.native_non_blocking(true, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    throw std::runtime_error(wanted == 0 ? std::string("cannot listen on 127.0.0.1")
                                         : "cannot listen on 127.0.0.1:" + std::to_string(wanted) +
                                               " (is another program using that port?)");
  }
  return bound.port();
}

bool Server::listen() {
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) return true;
    listening_ = true;
  }
  struct Ended {
    Server& server;
    ~Ended() {
      {
        std::lock_guard lock(server.mutex_);
        server.listening_ = false;
      }
      server.listen_ended_.notify_all();
    }
  } ended{*this};
  ServerCore* const core = core_.get();
  net::post(core->io, [core] { core->accept_next(); });
  core->io.run();
  return !core->accept_failed;
}

bool Server::stop(std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  std::unique_lock lock(mutex_);
  if (!stop_requested_) {
    stop_requested_ = true;
    ServerCore* const core = core_.get();
    net::post(core->io, [core] { core->begin_stop(); });
  }
  return listen_ended_.wait_until(lock, deadline, [this] { return !listening_; });
}

}  // namespace tessary::agent
