// JSON replies and request bodies, the same way in every area.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace hosted {

inline void reply_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

inline void reply_error(httplib::Response& response, int status, const std::string& message) {
  reply_json(response, status, {{"error", message}});
}

// The request's JSON body; an empty body counts as `{}`. When the body is not JSON, answers 400 saying so and
// returns nothing.
inline std::optional<nlohmann::json> json_body(const httplib::Request& request, httplib::Response& response) {
  if (request.body.empty()) return nlohmann::json::object();
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded()) {
    reply_error(response, 400, "The request body is not valid JSON.");
    return std::nullopt;
  }
  return body;
}

// Text to put into an HTML page: everything a client sent is escaped before it is shown.
inline std::string html_escape(const std::string& text) {
  std::string out;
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

}  // namespace hosted
