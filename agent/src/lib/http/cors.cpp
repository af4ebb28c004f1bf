#include "http/cors.hpp"

namespace tessary::agent {

void add_cors_headers(const HttpRequest& req, HttpResponse& res) {
  if (!req.has_header("Origin") || res.has_header("Access-Control-Allow-Origin")) return;
  res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
  res.set_header("Vary", "Origin");
  // The project capture reply carries its check in this header, which a cross-origin page can read only
  // when it is exposed.
  res.set_header("Access-Control-Expose-Headers", "x-tessary-check");
}

void answer_preflight(const HttpRequest& req, HttpResponse& res) {
  res.status = 204;
  add_cors_headers(req, res);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
  res.set_header("Access-Control-Allow-Headers", "authorization, content-type");
  res.set_header("Access-Control-Max-Age", "600");
  // Chromium asks before a page reaches the loopback interface from elsewhere.
  if (req.get_header_value("Access-Control-Request-Private-Network") == "true") {
    res.set_header("Access-Control-Allow-Private-Network", "true");
  }
}

}  // namespace tessary::agent
