/*
 * Gives handlers their view of an HTTP request and wraps them for httplib. A request passes
 * through route(): a body size check, an optional token lookup, then the handler inside one store
 * transaction, with its Reply written back as JSON. Handlers report problems by calling fail(),
 * whose ApiError carries the status; store failures and any other exception become a 500 with a
 * fixed message while the detail goes to stderr. The remaining helpers read typed members from a
 * JSON body and make random hex identifiers and secrets.
 */
#include "api_http.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include "sql.hpp"

namespace hosted::api {
namespace {

// Lowercase hex with the high nibble first, two characters per byte: byte 0xA7 gives "a7".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  // std::random_device reads the kernel's entropy source on Linux; identifiers and keys must not be
  // guessable.
  std::random_device device;
  // Only the low 8 bits of each device() draw are kept, one draw per byte.
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(device() & 0xff);
  return bytes;
}

}  // namespace

std::string ApiContext::base_url(const httplib::Request& request) {
  const std::string host = request.get_header_value("Host");
  return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

// fail() throws, so the dereference only runs when an account is present.
const Account& Call::user() const {
  if (!account) fail(401, "Sign in to your Tessary account first.");
  return *account;
}

Json Call::body() const {
  // Parsing with exceptions off yields a discarded value on malformed text; valid JSON that is not
  // an object, such as [1] or "x", is refused just the same.
  Json parsed = Json::parse(request.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) fail(400, "The request body is not a JSON object.");
  return parsed;
}

// matches[0] is the whole matched path, so the first capture group is index 1; an index past the
// groups yields an empty string.
std::string Call::param(std::size_t index) const {
  if (index >= request.matches.size()) return {};
  return request.matches[index].str();
}

// An absent parameter and one sent empty both give an empty string.
std::string Call::query(const std::string& name) const {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

void error_reply(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  response.set_content(Json{{"error", message}}.dump(), "application/json");
}

// The returned lambda holds a copy of context, whose Services reference still points at the
// caller's services, and owns the handler.
httplib::Server::Handler route(const ApiContext& context, Auth auth, Handler handler) {
  return [context, auth, handler = std::move(handler)](const httplib::Request& request,
                                                       httplib::Response& response) {
    try {
      // Checked before any token lookup or database work.
      if (request.body.size() > kMaxBodyBytes) fail(413, "The request is too large.");
      std::optional<Account> account;
      // The account is read before the database is held: the token check may use the database itself.
      if (auth != Auth::none) account = context.services.tokens.account_of(request);
      // With Auth::optional a missing or invalid token just leaves account empty, and the handler
      // runs as signed out.
      if (auth == Auth::required && !account) {
        fail(401,
             "Sign in to your Tessary account first (the access token is missing, expired or no longer "
             "valid).");
      }
      Reply reply;
      Db* db = &context.services.store;
      // The Call is built inside the transaction so the handler works on the held database; any
      // exception the handler throws leaves through transaction() and reaches the catches below.
      db->transaction([&] {
        const Call call{request, db, context, std::move(account)};
        reply = handler(call);
      });
      response.status = reply.status;
      // A 204 reply carries no body.
      if (reply.status != 204) response.set_content(reply.body.dump(), "application/json");
    } catch (const ApiError& error) {
      // Only an ApiError's own message and status reach the client.
      error_reply(response, error.status(), error.what());
    } catch (const StoreError& error) {
      // Store failures are logged with their detail, but the client only sees a generic message.
      std::fprintf(stderr, "hosted api: %s\n", error.what());
      error_reply(response, 500, "The hosted service could not read or write its data.");
    } catch (const std::exception& error) {
      // Any other exception, a nlohmann type error from a handler included, becomes a 500; this
      // catch must stay after the ApiError one because ApiError derives from std::exception.
      std::fprintf(stderr, "hosted api: %s\n", error.what());
      error_reply(response, 500, "The hosted service failed on this request.");
    }
  };
}

// An absent or null member reads as not given; any non-string, e.g. 5, is a 400 naming the member.
std::optional<std::string> optional_string(const Json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) fail(400, std::string(name) + " is invalid: it must be text.");
  return found->get<std::string>();
}

// Null counts as missing here; past this check optional_string either returns a value or throws,
// so the dereference always has one.
std::string required_string(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) fail(400, std::string(name) + " is required.");
  return *optional_string(body, name);
}

std::optional<bool> optional_bool(const Json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_boolean()) fail(400, std::string(name) + " is invalid: it must be true or false.");
  return found->get<bool>();
}

// A null member is reported as required, not as a wrong type.
bool required_bool(const Json& body, const char* name) {
  const auto value = optional_bool(body, name);
  if (!value) fail(400, std::string(name) + " is required.");
  return *value;
}

// Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, then groups
// the 32 hex digits 8-4-4-4-12.
std::string random_uuid() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  const std::string h = hex(bytes);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// Hex doubles the length: the default 24 bytes give 48 characters.
std::string random_secret(std::size_t bytes) {
  return hex(random_bytes(bytes));
}

// Wall-clock milliseconds since the Unix epoch, so values can move backwards if the system clock
// is set back.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace hosted::api
