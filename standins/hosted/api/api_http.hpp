#pragma once

// How the hosted API's routes meet HTTP: the account behind a request, domain failures as ApiError (turned
// into `{"error": …}` with its status here and nowhere else), JSON bodies read with a size bound, and one
// wrapper that resolves the account, runs the handler in one transaction of the store and maps every failure.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "services.hpp"
#include "sql.hpp"

namespace hosted::api {

using Json = nlohmann::json;

// The largest request body any hosted API route reads.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;

using Account = ::hosted::Account;

// What the API needs from the stand-in around it: the store and the access tokens.
struct ApiContext {
  explicit ApiContext(Services& services) : services(services) {}
  Services& services;
  // The stand-in's own address as the request reached it (http://127.0.0.1:P), for pages it serves.
  static std::string base_url(const httplib::Request& request);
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
  Db* db;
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
// handler in one transaction of the store, so that a refusal part-way leaves nothing behind, and writes the
// reply or the error. A public read with a token that is not valid reads as signed out.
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

}  // namespace hosted::api
