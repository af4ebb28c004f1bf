#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tessary::agent::runs {

// What the browser is shown when it comes back, and whether the listener has heard what it waited for.
struct LoopbackPage {
  int status = 200;
  std::string html;
  bool finished = false;  // true: the listener closes once this page is sent
};

// A listener on 127.0.0.1 that waits for a browser sent back from a sign-in page: it answers one path and
// nothing else (404), on its own thread, until the handler says it has what it waited for or close() is
// called. Sign-ins that hand the browser a loopback address share it, so that each keeps only its own
// reading of the query.
class LoopbackCallback {
 public:
  using Params = std::multimap<std::string, std::string>;
  // Called on the listener's thread, one request at a time per connection; must not wait for whoever
  // closes the listener.
  using Handler = std::function<LoopbackPage(const Params& query)>;

  // Listens on `port` (0: any free one) for GET `path`. Nothing when the port cannot be had; the caller
  // words why.
  static std::unique_ptr<LoopbackCallback> open(std::uint16_t port, std::string path, Handler handler);

  // Made only by open(): a listener is always bound.
  struct Opened {
   private:
    Opened() = default;
    friend class LoopbackCallback;
  };
  explicit LoopbackCallback(Opened);
  ~LoopbackCallback();  // closes and waits for the thread
  LoopbackCallback(const LoopbackCallback&) = delete;
  LoopbackCallback& operator=(const LoopbackCallback&) = delete;

  // The first value of `key` in a query; empty when it has none.
  static std::string value(const Params& query, const char* key);

  std::uint16_t port() const { return port_; }
  // Stops listening; a page being answered still goes out. Any thread, the handler's too.
  void close();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A small page for the browser after a sign-in: a heading and a line, in the application's colours, with
// nothing that runs or loads from elsewhere. The texts are escaped.
std::string sign_in_page(const std::string& heading, const std::string& line);

}  // namespace tessary::agent::runs
