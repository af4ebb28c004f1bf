// tessary-issuer-standin: an OAuth issuer in the way of ChatGPT's sign-in, for tests. It serves the
// authorization page (which approves at once and sends the browser back to the redirect address), the token
// endpoint (authorization code with PKCE, refresh token, device code) and the device-code endpoints, and
// remembers every token request so that tests can read what was sent.
#include <httplib.h>
#include <openssl/sha.h>

#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::json;

// One authorization code waiting to be exchanged: the client and redirect address it was issued
// for, and the S256 challenge the token request's code_verifier must hash to.
struct PendingCode {
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
};

// One device-code sign-in: `approved` turns true when POST /device receives its user code, and
// until then the token endpoint answers authorization_pending for it.
struct Device {
  std::string user_code;
  bool approved = false;
};

// All shared state of the server; every handler takes `mutex` before reading or changing any other
// field.
struct State {
  std::mutex mutex;
  // What POST /script sets.
  long long expires_in = 3600;
  // Poll interval, in seconds, reported to device clients; it is only reported, and polling faster
  // is not refused.
  int interval = 1;
  bool deny = false;  // the authorization page refuses
  std::string client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  // One counter for codes, tokens and devices alike, so every issued value carries a distinct
  // number; after `code-3` is issued, the next exchange yields `at-4` and `rt-4`.
  int next = 0;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, Device> devices;  // by device code
  // True while a refresh token is unused. A spent token stays in the map as false, and both spent
  // and unknown tokens get the same invalid_grant answer.
  std::map<std::string, bool> refresh_tokens;
  // Parameters of every token request in arrival order, rejected ones included, as served by GET
  // /requests.
  Json requests = Json::array();
};

// A single global, because the handlers run on the HTTP server's worker threads and all reach the
// same state.
State state;

// Base64url without padding: each three bytes form a 24-bit value cut into four 6-bit digits, and
// a last group of one byte gives two digits, of two bytes three. For example, bytes 0x61 0x62 form
// 0x616200, which gives digits 24, 22 and 8, that is "YWI".
std::string base64url(const unsigned char* data, std::size_t size) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    // Bytes past the end read as zero; the digits made only from them are dropped by the two
    // checks below.
    const unsigned value =
        (data[i] << 16) | ((i + 1 < size ? data[i + 1] : 0) << 8) | (i + 2 < size ? data[i + 2] : 0);
    out += digits[(value >> 18) & 63];
    out += digits[(value >> 12) & 63];
    if (i + 1 < size) out += digits[(value >> 6) & 63];
    if (i + 2 < size) out += digits[value & 63];
  }
  return out;
}

std::string base64url(const std::string& text) {
  return base64url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// PKCE S256 transform: base64url of the SHA-256 digest of the verifier. The 32-byte digest always
// yields 43 characters, which are compared as-is with the stored code_challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

// Sets the status and an OAuth-style JSON body with `error` and `error_description`.
void oauth_error(httplib::Response& response, int status, const std::string& error, const std::string& text) {
  response.status = status;
  response.set_content(Json{{"error", error}, {"error_description", text}}.dump(), "application/json");
}

// Requires the state's lock.
Json issue_tokens() {
  const std::string n = std::to_string(++state.next);
  const Json claims{{"email", "player@example.com"},
                    {"https://api.openai.com/auth", {{"chatgpt_account_id", "account-1"}}}};
  // The id_token has three dot-joined parts, a base64url header declaring alg "none", base64url
  // claims and a fixed last part, so a client that only decodes the middle part can read the email
  // and account id.
  const std::string id_token = base64url(R"({"alg":"none"})") + "." + base64url(claims.dump()) + ".standin";
  // Registers the new refresh token as unused so that one later refresh_token grant can spend it.
  state.refresh_tokens["rt-" + n] = true;
  return Json{{"access_token", "at-" + n},
              {"refresh_token", "rt-" + n},
              {"id_token", id_token},
              {"token_type", "Bearer"},
              {"expires_in", state.expires_in}};
}

// POST /oauth/token: records the parameters, checks the client, then checks the grant by its type.
// Every grant that passes falls through to issue_tokens, so all three grant types return the same
// token shape.
void token(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(state.mutex);
  Json params = Json::object();
  for (const auto& [key, value] : request.params) params[key] = value;
  // Recording comes before any check, so tests also see requests that are refused.
  state.requests.push_back(params);
  const std::string grant = request.get_param_value("grant_type");
  // The client is checked before the grant type, so a wrong client gets 401 even when its grant
  // type is unknown.
  if (request.get_param_value("client_id") != state.client_id) {
    oauth_error(response, 401, "invalid_client", "unknown client");
    return;
  }
  if (grant == "authorization_code") {
    const auto found = state.codes.find(request.get_param_value("code"));
    if (found == state.codes.end()) {
      oauth_error(response, 400, "invalid_grant", "unknown or used code");
      return;
    }
    const PendingCode pending = found->second;
    // The code is erased before the redirect and verifier checks, so a failed exchange still
    // spends it, and a retry gets "unknown or used code".
    state.codes.erase(found);
    if (pending.redirect_uri != request.get_param_value("redirect_uri")) {
      oauth_error(response, 400, "invalid_grant", "redirect_uri differs from the authorization request");
      return;
    }
    if (s256(request.get_param_value("code_verifier")) != pending.challenge) {
      oauth_error(response, 400, "invalid_grant", "code_verifier does not match the code_challenge");
      return;
    }
  } else if (grant == "refresh_token") {
    const auto found = state.refresh_tokens.find(request.get_param_value("refresh_token"));
    if (found == state.refresh_tokens.end() || !found->second) {
      oauth_error(response, 400, "invalid_grant", "refresh token unknown or used");
      return;
    }
    // Marks the token as spent; the same token sent again fails at the check above.
    found->second = false;  // refresh tokens are used once
  } else if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    const auto found = state.devices.find(request.get_param_value("device_code"));
    // Device codes that were already exchanged have been erased, so they also get expired_token
    // here.
    if (found == state.devices.end()) {
      oauth_error(response, 400, "expired_token", "unknown device code");
      return;
    }
    // The entry is kept while it is pending, so the client can keep polling until POST /device
    // approves it.
    if (!found->second.approved) {
      oauth_error(response, 400, "authorization_pending", "the user has not entered the code yet");
      return;
    }
    // Removed once exchanged, so each device code yields tokens once.
    state.devices.erase(found);
  } else {
    oauth_error(response, 400, "unsupported_grant_type", grant);
    return;
  }
  response.set_content(issue_tokens().dump(), "application/json");
}

}  // namespace

// The server takes no arguments; it is controlled at run time through POST /script.
int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: tessary-issuer-standin\n";
    return 2;
  }
  httplib::Server server;
  // POST /script: only the keys present in the object change their settings, and keys left out
  // keep their current values. The client id cannot be set here. A body that does not parse comes
  // back as a discarded value, which is not an object, so it gets the 400 answer.
  server.Post("/script", [](const httplib::Request& request, httplib::Response& response) {
    const Json script = Json::parse(request.body, nullptr, false);
    if (!script.is_object()) {
      response.status = 400;
      response.set_content(R"({"error":"not a JSON object"})", "application/json");
      return;
    }
    std::lock_guard lock(state.mutex);
    state.expires_in = script.value("expires_in", state.expires_in);
    state.interval = script.value("interval", state.interval);
    state.deny = script.value("deny", state.deny);
    response.set_content(R"({"ok":true})", "application/json");
  });
  // GET /requests: the token requests recorded so far, oldest first.
  server.Get("/requests", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state.mutex);
    response.set_content(state.requests.dump(), "application/json");
  });

  // The sign-in page: approves at once, as if the user had signed in and agreed.
  server.Get("/oauth/authorize", [](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state.mutex);
    const std::string redirect = request.get_param_value("redirect_uri");
    // A request without the client id, redirect address, response_type=code, S256 method or a
    // challenge is refused with a plain 400 and no redirect.
    if (request.get_param_value("client_id") != state.client_id || redirect.empty() ||
        request.get_param_value("response_type") != "code" ||
        request.get_param_value("code_challenge_method") != "S256" ||
        request.get_param_value("code_challenge").empty()) {
      response.status = 400;
      response.set_content("bad authorization request", "text/plain");
      return;
    }
    // The state is percent-encoded before it is appended, so its characters cannot break the query
    // of the redirect.
    const std::string back_state = httplib::detail::encode_query_param(request.get_param_value("state"));
    if (state.deny) {
      // A denial sends the browser back with access_denied and the same state, and stores no code.
      response.set_redirect(redirect +
                            "?error=access_denied&error_description=The+user+said+no&state=" + back_state);
      return;
    }
    const std::string code = "code-" + std::to_string(++state.next);
    // The stored entry is what the token endpoint later compares the redirect_uri and
    // code_verifier against.
    state.codes[code] = {state.client_id, redirect, request.get_param_value("code_challenge")};
    response.set_redirect(redirect + "?code=" + code + "&state=" + back_state);
  });
  server.Post("/oauth/token", token);

  server.Post("/oauth/device/code", [](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state.mutex);
    if (request.get_param_value("client_id") != state.client_id) {
      oauth_error(response, 401, "invalid_client", "unknown client");
      return;
    }
    const std::string n = std::to_string(++state.next);
    const std::string user_code = "WXYZ-" + n;
    // Starts unapproved; POST /device approves it by its user code.
    state.devices["device-" + n] = {user_code, false};
    // The verification address is built from the Host header, so it points back at this server by
    // the name and port the client used.
    const std::string page = "http://" + request.get_header_value("Host") + "/device";
    response.set_content(Json{{"device_code", "device-" + n},
                              {"user_code", user_code},
                              {"verification_uri", page},
                              {"verification_uri_complete", page + "?user_code=" + user_code},
                              {"interval", state.interval},
                              {"expires_in", 600}}
                             .dump(),
                         "application/json");
  });
  // Where the user enters the code: a POST with `user_code` approves the device that shows it.
  server.Post("/device", [](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state.mutex);
    // Searches every pending device for the user code. Codes are distinct because they carry the
    // shared counter, so at most one device matches.
    for (auto& [device, pending] : state.devices) {
      if (pending.user_code == request.get_param_value("user_code")) {
        pending.approved = true;
        response.set_content("Signed in. You can go back to the app.", "text/plain");
        return;
      }
    }
    response.status = 404;
    response.set_content("No sign-in waits for that code.", "text/plain");
  });

  // Binds to any free port on the loopback address. The port is printed as a `PORT=` line, and
  // `std::endl` flushes it so a process reading the output sees it before the server starts to
  // block.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "tessary-issuer-standin: cannot listen\n";
    return 1;
  }
  std::cout << "PORT=" << port << std::endl;
  // Blocks serving requests until the server stops.
  server.listen_after_bind();
  return 0;
}
