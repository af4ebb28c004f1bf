#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_message.hpp"

namespace tessary::agent {

enum class Method { Get, Post, Put, Patch, Delete };

// HEAD is answered like GET; methods the service never serves give nothing.
std::optional<Method> method_from_name(std::string_view name);
std::string_view method_name(Method method);

// How a route wants the token.
enum class Access {
  Header,         // `authorization: Bearer <token>`: every operation
  HeaderOrQuery,  // also `?token=<token>`: event streams, which the browser opens without headers
};

// The largest request body a route reads unless it says otherwise: enough for any JSON operation. A longer
// body is refused with 413 before it is read.
inline constexpr std::size_t kDefaultMaxBody = 4u * 1024 * 1024;

// Values of the `{name}` segments of a route's pattern, decoded.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// What a handler gets: the HTTP request and the decoded path parameters.
struct RouteRequest {
  const HttpRequest& http;
  const PathParams& params;

  // The value of path parameter `name`; the route's pattern must declare it.
  const std::string& param(std::string_view name) const;
  // A query parameter, decoded; nothing when absent.
  std::optional<std::string> query(const std::string& name) const;
};

using Handler = std::function<void(const RouteRequest&, HttpResponse&)>;

struct Route {
  Method method;
  std::string pattern;
  Access access;
  Handler handler;
  std::vector<std::string> segments;  // "{name}" marks a parameter
  std::size_t max_body = kDefaultMaxBody;
};

// The table of operations. Patterns are paths whose whole segments may be parameters, such as
// "/projects/{id}/history/{version}". Where two patterns fit a path, the one with a fixed segment earlier
// wins ("/projects/fork" before "/projects/{id}").
class Router {
 public:
  // Throws std::logic_error for a malformed pattern or a route that is already there.
  // `max_body` bounds the request body the route reads; routes that take file contents raise it.
  void add(Method method, std::string_view pattern, Handler handler, Access access = Access::Header,
           std::size_t max_body = kDefaultMaxBody);
  void get(std::string_view pattern, Handler handler, Access access = Access::Header) {
    add(Method::Get, pattern, std::move(handler), access);
  }
  void post(std::string_view pattern, Handler handler, std::size_t max_body = kDefaultMaxBody) {
    add(Method::Post, pattern, std::move(handler), Access::Header, max_body);
  }
  void put(std::string_view pattern, Handler handler, std::size_t max_body = kDefaultMaxBody) {
    add(Method::Put, pattern, std::move(handler), Access::Header, max_body);
  }
  void patch(std::string_view pattern, Handler handler) { add(Method::Patch, pattern, std::move(handler)); }
  void del(std::string_view pattern, Handler handler) { add(Method::Delete, pattern, std::move(handler)); }

  struct Lookup {
    const Route* route = nullptr;  // the route to run, when one fits path and method
    PathParams params;
    std::vector<Method> allowed;  // when no route fits the method: the methods that the path does have
  };

  // `raw_path` is the path as sent (before "?"), still percent-encoded; each segment is decoded on its own,
  // so an encoded "/" stays inside its parameter.
  Lookup find(Method method, std::string_view raw_path) const;

  // Whether a route of the same method and shape is already there (parameter names do not count), that is,
  // whether add() would refuse this one. Throws std::logic_error for a malformed pattern.
  bool has(Method method, std::string_view pattern) const;

  std::size_t size() const { return routes_.size(); }
  const std::vector<Route>& routes() const { return routes_; }

 private:
  const Route* same_shape(Method method, const std::vector<std::string>& segments) const;

  std::vector<Route> routes_;
};

// Decodes %XX escapes ("+" stays "+", as in a path). Malformed escapes are kept as written.
std::string percent_decode(std::string_view text);

}  // namespace tessary::agent
