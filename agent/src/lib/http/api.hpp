#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/http_message.hpp"

namespace tessary::agent {

// JSON in replies keeps its members in the order they were written.
using Json = nlohmann::ordered_json;

// A failure a handler reports to the caller: the status and a message meant for the user. Anything else a
// handler throws becomes a 500.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

void reply_json(HttpResponse& res, const Json& body, int status = 200);

// Every failure goes out as {"error": message} with a non-2xx status.
void reply_error(HttpResponse& res, int status, std::string_view message);

// The words used for a failure that has no message of its own (one the HTTP layer produced).
std::string default_error_message(int status);

}  // namespace tessary::agent
