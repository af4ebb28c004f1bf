#pragma once

// How the hosted API's routes meet HTTP: the account behind a request, domain failures as ApiError (turned
// into `{"error": …}` with its status here and nowhere else), JSON bodies read with a size bound, and one
// wrapper that resolves the account, holds the database for the handler and maps every failure.

#include <httplib.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace tessary::hosted::api {

using Json = nlohmann::json;

// The largest request body any hosted API route reads.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;

struct Account {
  std::string id;
  std::string email;
};

// What the API needs from the stand-in around it.
struct ApiContext {
  // Runs `work` with the stand-in's database, one caller at a time.
  std::function<void(const std::function<void(sqlite3*)>& work)> with_db;
  // The account of a valid, unexpired, not signed-out bearer token; nothing without one. Throws ApiError 401
  // for a token that is given but not valid.
  std::function<std::optional<Account>(const httplib::Request&)> account_of;
  // The stand-in's own address, http://127.0.0.1:P, for pages it serves.
  std::function<std::string()> base_url;
};

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] inline void fail(int status, const std::string& message) {
  throw ApiError(status, message);
}

enum class Auth { none, optional, required };

// One request as a handler sees it.
struct Call {
  const httplib::Request& request;
  sqlite3* db;
  const ApiContext& context;
  std::optional<Account> account;

  // The signed-in account; 401 when there is none.
  const Account& user() const;
  // The body as a JSON object; 400 when it is not one.
  Json body() const;
  // The path parameter captured as `index` (1-based) by the route's pattern.
  std::string param(std::size_t index) const;
  std::string query(const std::string& name) const;
};

// A handler's answer: a JSON body, 200 unless it says otherwise.
struct Reply {
  Json body = Json::object();
  int status = 200;
};

using Handler = std::function<Reply(const Call&)>;

// Wraps a handler for httplib: refuses oversized bodies, resolves the account as `auth` asks, runs the
// handler inside `with_db`, and writes the reply or the error.
httplib::Server::Handler route(const ApiContext& context, Auth auth, Handler handler);

// Writes `{"error": message}` with `status`.
void error_reply(httplib::Response& response, int status, const std::string& message);

// Readers of a JSON object's members that refuse a wrong type with 400 naming the member.
std::optional<std::string> optional_string(const Json& body, const char* name);
std::string required_string(const Json& body, const char* name);
std::optional<bool> optional_bool(const Json& body, const char* name);
bool required_bool(const Json& body, const char* name);

// A fresh random identifier (a version-4 UUID), and a longer random secret in URL-safe hex.
std::string random_uuid();
std::string random_secret(std::size_t bytes = 24);
std::int64_t now_ms();

}  // namespace tessary::hosted::api
