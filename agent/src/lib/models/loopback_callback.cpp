#include "models/loopback_callback.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>

namespace tessary::agent::runs {
namespace {

std::string escaped_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The query of a request target, read as a browser's form encoding: a sign-in service writes the spaces of
// an error description as '+', which the server's own reading of the query keeps.
LoopbackCallback::Params query_of(const std::string& target) {
  LoopbackCallback::Params query;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::string_view rest(target);
  rest.remove_prefix(mark + 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const std::string key(pair.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    query.emplace(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
  }
  return query;
}

}  // namespace

std::unique_ptr<LoopbackCallback> LoopbackCallback::open(std::uint16_t port, std::string path,
                                                         Handler handler) {
  auto callback = std::make_unique<LoopbackCallback>(Opened{});
  callback->server_ = std::make_unique<httplib::Server>();
  httplib::Server& server = *callback->server_;
  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else {
    bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (bound <= 0) return nullptr;
  callback->port_ = static_cast<std::uint16_t>(bound);
  LoopbackCallback* self = callback.get();
  server.Get(path, [self, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    const LoopbackPage page = handler(query_of(req.target));
    res.status = page.status;
    // The address that brought the browser here holds a code: no page it opens next may see it.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_content(page.html, "text/html; charset=utf-8");
    // Nothing more is wanted from the browser; the connection ends with this reply.
    if (page.finished) self->close();
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  callback->thread_ = std::thread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  // A stop before the server runs is lost (it would then listen for ever): it is handed out running.
  while (!server.is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return callback;
}

std::string LoopbackCallback::value(const Params& query, const char* key) {
  const auto found = query.find(key);
  return found != query.end() ? found->second : std::string();
}

LoopbackCallback::LoopbackCallback(Opened) {}

LoopbackCallback::~LoopbackCallback() {
  close();
  if (thread_.joinable()) thread_.join();
}

void LoopbackCallback::close() {
  server_->stop();
}

std::string sign_in_page(const std::string& heading, const std::string& line) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tessary</title>"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><style>"
         "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "background:#0c0a1a;color:#ece9f7;font:16px/1.5 system-ui,sans-serif}"
         "main{max-width:28rem;padding:2rem 2.5rem;border-radius:14px;background:#17142b;"
         "box-shadow:0 10px 40px #0008;text-align:center}"
         "h1{font-size:1.3rem;margin:0 0 .6rem}p{margin:0;color:#b9b3d6}"
         "</style></head><body><main><h1>" +
         escaped_html(heading) + "</h1><p>" + escaped_html(line) + "</p></main></body></html>";
}

}  // namespace tessary::agent::runs
