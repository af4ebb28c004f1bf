#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http/http_message.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent {

// JSON in replies keeps its members in the order they were written.
using Json = nlohmann::ordered_json;

// The status a failure of each kind is answered with; the one place where a kind becomes a status.
int http_status(ErrorKind kind);

void reply_json(HttpResponse& res, const Json& body, int status = 200);

// Every failure goes out as {"error": message} with a non-2xx status.
void reply_error(HttpResponse& res, int status, std::string_view message);

// The words used for a failure that has no message of its own (one the HTTP layer produced).
std::string default_error_message(int status);

}  // namespace tessary::agent
