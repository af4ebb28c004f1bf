/*
 * Keeps a table of routes whose patterns are split into segments once, at add(), and finds the
 * route that best fits a method and a raw path. find() splits the path, decodes each segment on
 * its own and fits the result against every route. A fitting route of another method only adds its
 * method to the allowed list; among fitting routes of the asked method, the highest rank wins.
 * add() refuses a pattern whose shape a route of the same method already has, so two routes of one
 * method never fit the same path with equal rank.
 */
#include "http/router.hpp"

#include <stdexcept>

namespace tessary::agent {
namespace {

// A parameter needs at least one character between the braces, so "{}" is not one.
bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Splits "/a/b" into {"a", "b"}; nothing when the path does not start with "/". "/" alone has no segments.
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  if (path.size() == 1) return segments;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    // Each slash yields a segment, so "/a//b" has an empty middle segment and "/a/" has an empty
    // last one.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// The value of one hex digit, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fits `route` to decoded `segments`; on success returns the parameters and a rank in which a fixed segment
// counts more the earlier it comes.
std::optional<std::pair<PathParams, unsigned long long>> fit(const Route& route,
                                                             const std::vector<std::string>& segments) {
  if (route.segments.size() != segments.size()) return std::nullopt;
  PathParams params;
  unsigned long long rank = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& expected = route.segments[i];
    // Shifting before each segment makes earlier positions higher bits. On the path
    // /projects/fork, "/projects/fork" ranks 0b11 = 3 and "/projects/{id}" ranks 0b10 = 2.
    rank <<= 1;
    // An empty segment (from "//" or a trailing "/") fits no route, not even a parameter.
    if (segments[i].empty()) return std::nullopt;
    if (is_param(expected)) {
      // The name is the pattern segment without its braces; the value is the decoded request
      // segment.
      params.emplace_back(expected.substr(1, expected.size() - 2), segments[i]);
    } else if (expected == segments[i]) {
      rank |= 1;
    } else {
      return std::nullopt;
    }
  }
  return std::make_pair(std::move(params), rank);
}

}  // namespace

std::optional<Method> method_from_name(std::string_view name) {
  // HEAD maps to Get, so method_name() gives "GET" for it.
  if (name == "GET" || name == "HEAD") return Method::Get;
  if (name == "POST") return Method::Post;
  if (name == "PUT") return Method::Put;
  if (name == "PATCH") return Method::Patch;
  if (name == "DELETE") return Method::Delete;
  return std::nullopt;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two more characters after "%". "a%2Fb" gives "a/b", while "%zz" and a "%"
    // too near the end are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // The decoded byte may be anything, including "/" or a zero byte.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Searches in pattern order, so when a name repeats, the first value wins.
const std::string& RouteRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  throw std::logic_error("the route has no path parameter " + std::string(name));
}

std::optional<std::string> RouteRequest::query(const std::string& name) const {
  if (!http.has_param(name)) return std::nullopt;
  return http.get_param_value(name);
}

namespace {

// Rejected when a route is registered: a pattern that does not start with "/", an empty segment,
// or a brace anywhere but around a whole parameter, such as "{a}b" or "{}".
std::vector<std::string> pattern_segments(std::string_view pattern) {
  const auto parts = split_path(pattern);
  if (!parts) throw std::logic_error("a route pattern must start with /: " + std::string(pattern));
  std::vector<std::string> segments;
  for (const auto part : *parts) {
    if (part.empty() || (part.find_first_of("{}") != std::string_view::npos && !is_param(part))) {
      throw std::logic_error("malformed route pattern " + std::string(pattern));
    }
    segments.emplace_back(part);
  }
  // Fewer than 64 segments, so each segment has its own bit in the rank that fit() builds.
  if (segments.size() >= 64) throw std::logic_error("route pattern too deep: " + std::string(pattern));
  return segments;
}

}  // namespace

// Same shape means the same method, the same length, and at each position either two parameters or
// the same fixed text. "/a/{id}" and "/a/{name}" share a shape.
const Route* Router::same_shape(Method method, const std::vector<std::string>& segments) const {
  for (const Route& other : routes_) {
    if (other.method != method || other.segments.size() != segments.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      same = is_param(segments[i]) ? is_param(other.segments[i]) : segments[i] == other.segments[i];
    }
    if (same) return &other;
  }
  return nullptr;
}

bool Router::has(Method method, std::string_view pattern) const {
  return same_shape(method, pattern_segments(pattern)) != nullptr;
}

void Router::add(Method method, std::string_view pattern, Handler handler, Access access,
                 std::size_t max_body) {
  std::vector<std::string> segments = pattern_segments(pattern);
  if (const Route* other = same_shape(method, segments)) {
    throw std::logic_error("route " + std::string(method_name(method)) + " " + std::string(pattern) +
                           " is already served by " + other->pattern);
  }
  // routes_ is a vector, so the Route pointers that find() returns stay valid only while no route
  // is added.
  routes_.push_back(
      Route{method, std::string(pattern), access, std::move(handler), std::move(segments), max_body});
}

Router::Lookup Router::find(Method method, std::string_view raw_path) const {
  Lookup lookup;
  const auto parts = split_path(raw_path);
  // A path that does not start with "/" gets an empty Lookup: no route and no allowed methods.
  if (!parts) return lookup;
  std::vector<std::string> segments;
  segments.reserve(parts->size());
  for (const auto part : *parts) segments.push_back(percent_decode(part));

  unsigned long long best_rank = 0;
  for (const Route& route : routes_) {
    auto fitted = fit(route, segments);
    if (!fitted) continue;
    if (route.method != method) {
      bool listed = false;
      // A method is listed once, however many of its routes fit.
      for (const Method m : lookup.allowed) listed = listed || m == route.method;
      if (!listed) lookup.allowed.push_back(route.method);
      continue;
    }
    // The first fitting route is taken even at rank 0 (all parameters); a later one replaces it
    // only with a strictly higher rank.
    if (lookup.route == nullptr || fitted->second > best_rank) {
      lookup.route = &route;
      lookup.params = std::move(fitted->first);
      best_rank = fitted->second;
    }
  }
  // allowed stays filled only when the asked method has no route for the path, the case that calls
  // for a 405.
  if (lookup.route != nullptr) lookup.allowed.clear();
  return lookup;
}

}  // namespace tessary::agent
