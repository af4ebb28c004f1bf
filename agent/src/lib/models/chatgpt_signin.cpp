/*
 * Signs the agent in to a ChatGPT subscription over OAuth, either in the browser with PKCE and a
 * loopback callback, or with a device code that a thread polls. The tokens are kept in a session
 * file under `state_dir/auth`. Readers go through `current_session`, which refreshes an access
 * token near its end and rewrites the file under one process-wide mutex. ChatGptSignIn holds at
 * most one Flow; `login` stops the previous one, and the loopback handler or the polling thread
 * ends it with `succeed` or `end`. Where locks nest, the code takes `mutex_`, then Flow::mutex,
 * then the session mutex.
 */
#include "models/chatgpt_signin.hpp"

#include <httplib.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <system_error>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "llm/transport.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;

// Used as the provider name in `status`, in the route check and in `endpoint_for`.
constexpr const char* kProvider = "openai-codex";
// `offline_access` is the OpenID Connect scope that asks for a refresh token, which
// `current_session` needs.
constexpr const char* kScope = "openid profile email offline_access";
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr long kIssuerTimeoutSeconds = 30;
// An access token this close to its end is refreshed first, so that it does not end in the middle of a call.
constexpr std::int64_t kRefreshMarginMs = 60 * 1000;
// Caps the device flow's wait whatever `expires_in` the issuer gives, and is the default when it
// gives none.
constexpr int kMaxDeviceWaitSeconds = 15 * 60;

// Wall-clock time, because `expiresAt` is stored in the file and must still mean the same instant
// after a restart.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path session_file(const fs::path& state_dir) {
  return state_dir / "auth" / "openai-codex.json";
}

// One process-wide lock over the session file, so that two refreshes never spend one refresh token twice.
std::mutex& session_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The encoded length libsodium gives counts a terminating NUL, so the string is trimmed to its
// text. For example, 32 bytes become 43 characters.
std::string base64url(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The S256 method: the SHA-256 of the verifier's characters, base64url-encoded without padding.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest, sizeof digest);
}

// 32 random bytes give a 43-character verifier, the shortest length PKCE allows.
std::string new_verifier() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64url(bytes, sizeof bytes);
}

// The claims of a token, as JSON; discarded when it is no JWT. The token is not checked: it came straight
// from the issuer over the exchange that made it, and only names whom to show as signed in and which account
// the plan belongs to.
Json claims_of(const std::string& token) {
  // The payload is the text between the first and second dots, so "a.b.c" yields "b". A token with
  // fewer than two dots is not a JWT. The output buffer can be the payload's size because decoding
  // only shrinks it.
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) return Json(Json::value_t::discarded);
  const std::string payload = token.substr(first + 1, second - first - 1);
  std::string bytes(payload.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(),
                        payload.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return Json(Json::value_t::discarded);
  bytes.resize(length);
  return parse_json(bytes);
}

// The e-mail in the id token's claims; empty when it has none.
std::string email_of(const std::string& id_token) {
  return text_of(claims_of(id_token), "email");
}

// The ChatGPT account the plan belongs to: in OpenAI's own claim of the id token, or of the access token.
std::string account_id_of(const std::string& id_token, const std::string& access_token) {
  // The id token is tried first. A token whose claims are not an object, such as a discarded
  // parse, is skipped, and the first non-empty `chatgpt_account_id` wins.
  for (const std::string* token : {&id_token, &access_token}) {
    const Json claims = claims_of(*token);
    if (!claims.is_object()) continue;
    const auto auth = claims.find("https://api.openai.com/auth");
    if (auth == claims.end() || !auth->is_object()) continue;
    if (std::string id = text_of(*auth, "chatgpt_account_id"); !id.empty()) return id;
  }
  return "";
}

// Only the values are percent-encoded, so a `redirect_uri` travels as one parameter; the keys are
// literal constants.
std::string form_encoded(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += httplib::detail::encode_query_param(value);
  }
  return out;
}

// The outcome of one request to the issuer: its JSON reply, or the OAuth error it answered with.
struct IssuerReply {
  long status = 0;
  Json body;
  std::string error;  // the OAuth `error` code of a failed reply
  std::string description;
};

// A transport failure with no HTTP answer throws `unavailable`. A status of 400 or more is
// returned with its OAuth error for the caller to judge. A success must be a JSON object.
IssuerReply post_form(const std::string& url, const std::string& form) {
  llm::HttpRequest request{
      .url = url,
      .headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
      .body = form,
      .timeout_seconds = kIssuerTimeoutSeconds};
  std::string text;
  const llm::HttpResult result = llm::http_exchange(
      request, [&](std::string_view piece) { text += piece; }, nullptr);
  if (!result.failure.empty())
    throw Error(ErrorKind::unavailable, "ChatGPT's sign-in cannot be reached: " + result.failure);
  IssuerReply reply;
  reply.status = result.status;
  reply.body = parse_json(result.status >= 400 ? result.error_body : text);
  if (result.status >= 400) {
    reply.error = text_of(reply.body, "error");
    reply.description = text_of(reply.body, "error_description");
    // An answer with no OAuth `error` field becomes, for example, "HTTP 503", so callers matching
    // codes such as `authorization_pending` never see an empty error on a failed reply.
    if (reply.error.empty()) reply.error = "HTTP " + std::to_string(result.status);
  } else if (!reply.body.is_object()) {
    throw Error(ErrorKind::unavailable, "ChatGPT's sign-in answered with something that is not JSON.");
  }
  return reply;
}

std::string issuer_error_text(const IssuerReply& reply) {
  return "ChatGPT's sign-in refused: " + (reply.description.empty() ? reply.error : reply.description);
}

struct Session {
  std::string issuer;
  std::string client_id;
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::int64_t expires_at = 0;  // ms since the epoch; 0: unknown
  std::string email;
};

// Yields none when the file is missing, is not a JSON object, or has no access token. A missing
// `expiresAt` reads as 0, meaning unknown.
std::optional<Session> read_session(const fs::path& state_dir) {
  const auto text = read_file(session_file(state_dir));
  if (!text) return std::nullopt;
  const Json json = parse_json(*text);
  if (!json.is_object() || text_of(json, "accessToken").empty()) return std::nullopt;
  return Session{text_of(json, "issuer"),      text_of(json, "clientId"),
                 text_of(json, "accessToken"), text_of(json, "refreshToken"),
                 text_of(json, "idToken"),     json.value("expiresAt", std::int64_t{0}),
                 text_of(json, "email")};
}

// The folder is set to owner-only even when it already existed, because `replace` overwrites any
// wider bits.
void write_session(const fs::path& state_dir, const Session& session) {
  const fs::path folder = session_file(state_dir).parent_path();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const Json json{{"issuer", session.issuer},
                  {"clientId", session.client_id},
                  {"accessToken", session.access_token},
                  {"refreshToken", session.refresh_token},
                  {"idToken", session.id_token},
                  {"expiresAt", session.expires_at},
                  {"email", session.email}};
  // Made with mode 0600 from the start: no moment when others could read the tokens.
  write_file_atomically(session_file(state_dir), json.dump(2) + "\n");
}

// A session from a token reply; `previous` fills what a refresh reply leaves out.
Session session_from(const Json& reply, const std::string& issuer, const std::string& client_id,
                     const Session* previous = nullptr) {
  // `previous` is copied first, so a refresh reply without a refresh or id token keeps the old
  // ones. The email is recomputed only from a new id token. The access token is always replaced,
  // and an empty one throws.
  Session session;
  if (previous) session = *previous;
  session.issuer = issuer;
  session.client_id = client_id;
  session.access_token = text_of(reply, "access_token");
  if (!text_of(reply, "refresh_token").empty()) session.refresh_token = text_of(reply, "refresh_token");
  if (!text_of(reply, "id_token").empty()) {
    session.id_token = text_of(reply, "id_token");
    session.email = email_of(session.id_token);
  }
  const auto expires = reply.find("expires_in");
  // For example, `expires_in` 3600 gives now plus 3,600,000 ms. A missing or non-numeric value
  // gives 0, and `current_session` never refreshes such a session.
  session.expires_at =
      expires != reply.end() && expires->is_number() ? now_ms() + expires->get<std::int64_t>() * 1000 : 0;
  if (session.access_token.empty())
    throw Error(ErrorKind::unavailable, "ChatGPT's sign-in answered without an access token.");
  return session;
}

// The session with an access token that is good for a while yet; see chatgpt_access_token.
std::optional<Session> current_session(const fs::path& state_dir) {
  // The lock is held through the network refresh. A second caller then waits and reads the
  // rewritten file, instead of sending the same refresh token again.
  std::lock_guard lock(session_mutex());
  auto session = read_session(state_dir);
  if (!session) return std::nullopt;
  // For example, with 30 s left, now plus the 60 s margin passes `expires_at`, so the session is
  // refreshed; with 5 minutes left it is returned as it is.
  if (session->expires_at == 0 || now_ms() + kRefreshMarginMs < session->expires_at) return session;
  // Nothing can refresh this session, so the expired file is dropped and callers see the user as
  // signed out.
  if (session->refresh_token.empty() || session->issuer.empty()) {
    std::error_code ignored;
    fs::remove(session_file(state_dir), ignored);
    return std::nullopt;
  }
  const IssuerReply reply = post_form(llm::join_url(session->issuer, "/oauth/token"),
                                      form_encoded({{"grant_type", "refresh_token"},
                                                    {"refresh_token", session->refresh_token},
                                                    {"client_id", session->client_id},
                                                    {"scope", kScope}}));
  // A server-side failure keeps the file, so a later call can try the refresh again; only a 4xx
  // answer removes it.
  if (reply.status >= 500) throw Error(ErrorKind::unavailable, issuer_error_text(reply));
  if (reply.status >= 400) {
    // The issuer ended the session (signed out elsewhere, or the refresh token was revoked).
    spdlog::info("the ChatGPT sign-in has ended: {}", reply.error);
    std::error_code ignored;
    fs::remove(session_file(state_dir), ignored);
    return std::nullopt;
  }
  // The issuer and client id stored with the session are reused, not the ones the current
  // ChatGptSignIn was built with.
  const Session fresh = session_from(reply.body, session->issuer, session->client_id, &*session);
  write_session(state_dir, fresh);
  return fresh;
}

}  // namespace

std::optional<std::string> chatgpt_access_token(const fs::path& state_dir) {
  const auto session = current_session(state_dir);
  if (!session) return std::nullopt;
  return session->access_token;
}

// Builds on `endpoint_for` and appends headers. The account header is added only when one of the
// tokens names an account.
std::optional<llm::Endpoint> chatgpt_endpoint(const fs::path& state_dir, const std::string& backend) {
  const auto session = current_session(state_dir);
  if (!session) return std::nullopt;
  llm::Endpoint endpoint = llm::endpoint_for(kProvider, session->access_token, backend);
  if (const std::string account = account_id_of(session->id_token, session->access_token); !account.empty())
    endpoint.headers.push_back("chatgpt-account-id: " + account);
  endpoint.headers.push_back("OpenAI-Beta: responses=experimental");
  endpoint.headers.push_back("originator: tessary");
  return endpoint;
}

// Shared by ChatGptSignIn, the polling thread and, through a raw pointer, the loopback handler.
// Its fields are read and written under `mutex`. Only one method's group of fields below is
// filled.
struct ChatGptSignIn::Flow {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  std::string method;
  std::string status = "waiting";  // `waiting`, `error` or `done`
  std::string url;                 // browser: the issuer's page
  std::string verification_uri;    // device code: where to type the code
  std::string user_code;
  std::string error;

  std::string verifier;
  std::string state;
  std::string redirect_uri;
  std::string device_code;
  // Seconds between device polls; each `slow_down` answer adds 5.
  int interval = 5;
  int expires_in = kMaxDeviceWaitSeconds;
  // browser: where the issuer sends the browser back to. Last, so that it is gone (its handler ended) before
  // anything the handler touches.
  std::unique_ptr<LoopbackCallback> loopback;

  // Keeps the session and ends the flow in one step, so that nobody sees the one without the other.
  void succeed(const fs::path& state_dir, const Session& session) {
    // The file is written while the flow's lock is held, so `status`, which holds the same lock,
    // sees either a waiting flow with the old file or a done flow with the new one.
    std::lock_guard lock(mutex);
    if (status != "waiting") return;
    {
      std::lock_guard session_lock(session_mutex());
      write_session(state_dir, session);
    }
    status = "done";
  }

  // Like `succeed`, only the first outcome counts: a flow that is already done or failed stays as
  // it is.
  void end(const std::string& outcome, const std::string& message = "") {
    std::lock_guard lock(mutex);
    if (status != "waiting") return;
    status = outcome;
    error = message;
  }
};

ChatGptSignIn::ChatGptSignIn(fs::path state_dir, ChatGptIssuer issuer)
    : state_dir_(std::move(state_dir)), issuer_(std::move(issuer)) {}

ChatGptSignIn::~ChatGptSignIn() {
  std::lock_guard lock(mutex_);
  stop_flow();
}

// The caller holds `mutex_`. Setting `stopping` wakes the polling thread, and closing the listener
// ends the browser callback. `thread_` is joinable only for a device flow. It is joined before the
// flow is dropped, so nothing still uses it.
void ChatGptSignIn::stop_flow() {
  if (flow_) {
    {
      std::lock_guard lock(flow_->mutex);
      flow_->stopping = true;
    }
    flow_->wake.notify_all();
    if (flow_->loopback) flow_->loopback->close();
  }
  if (thread_.joinable()) thread_.join();
  flow_.reset();
}

Json ChatGptSignIn::status() {
  Json out{{"provider", kProvider}};
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(mutex_);
    flow = flow_;
  }
  // The flow is held still while the session is read: a flow that ends keeps the session under this lock.
  std::unique_lock<std::mutex> flow_lock;
  // The flow's lock is held while the token is read, and that read may refresh over the network,
  // so a flow that is settling waits until the read ends.
  if (flow) flow_lock = std::unique_lock(flow->mutex);
  bool logged_in = false;
  std::string email;
  try {
    logged_in = chatgpt_access_token(state_dir_).has_value();
  } catch (const Error&) {
    // Only `Error` is caught here, raised when a refresh hits a 5xx or an unreachable issuer.
    // Other exceptions propagate to the caller.
    logged_in = true;  // the issuer cannot be reached just now; the session is still there
  }
  // The email is read from the file after any refresh above, so it matches the current id token.
  if (const auto session = read_session(state_dir_)) email = session->email;
  out["loggedIn"] = logged_in;
  if (logged_in && !email.empty()) out["email"] = email;
  // A done flow is left out, so after success only `loggedIn` and `email` show; a waiting or
  // failed flow is shown with its details.
  if (flow && flow->status != "done") {
    Json shown{{"method", flow->method}, {"status", flow->status}};
    if (!flow->url.empty()) shown["url"] = flow->url;
    if (!flow->verification_uri.empty()) shown["verificationUri"] = flow->verification_uri;
    if (!flow->user_code.empty()) shown["userCode"] = flow->user_code;
    if (!flow->error.empty()) shown["error"] = flow->error;
    out["flow"] = std::move(shown);
  }
  return out;
}

// The state is checked under the lock, but the token exchange runs outside it, so `status` is not
// blocked by a network call. `succeed` and `end` check again that the flow is still waiting.
void ChatGptSignIn::finish_browser(Flow& flow, const std::string& code, const std::string& state) {
  {
    std::lock_guard lock(flow.mutex);
    if (flow.status != "waiting") return;
    if (state != flow.state) {
      flow.status = "error";
      flow.error = "The sign-in came back from another attempt. Start it again.";
      return;
    }
  }
  try {
    const IssuerReply reply = post_form(llm::join_url(issuer_.address, "/oauth/token"),
                                        form_encoded({{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"redirect_uri", flow.redirect_uri},
                                                      {"client_id", issuer_.client_id},
                                                      {"code_verifier", flow.verifier}}));
    if (reply.status >= 400) {
      flow.end("error", issuer_error_text(reply));
      return;
    }
    flow.succeed(state_dir_, session_from(reply.body, issuer_.address, issuer_.client_id));
  } catch (const std::exception& failure) {
    // Any exception, including an `Error` from `post_form` or `session_from`, ends the flow with
    // its message.
    flow.end("error", failure.what());
  }
}

void ChatGptSignIn::poll_device(std::shared_ptr<Flow> flow) {
  // The deadline comes from `expires_in`, already clamped to 1–900 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(flow->expires_in);
  for (;;) {
    {
      std::unique_lock lock(flow->mutex);
      // Waits one interval, or less when `stopping` is set, so the first poll comes one interval
      // after `login`. The interval is read under the lock because `slow_down` changes it.
      flow->wake.wait_for(lock, std::chrono::seconds(flow->interval), [&] { return flow->stopping; });
      if (flow->stopping) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      flow->end("error", "The code was not entered in time. Start the sign-in again.");
      return;
    }
    try {
      const IssuerReply reply = post_form(llm::join_url(issuer_.address, "/oauth/token"),
                                          form_encoded({{"grant_type", kDeviceGrant},
                                                        {"device_code", flow->device_code},
                                                        {"client_id", issuer_.client_id}}));
      // A pending answer means the user has not entered the code yet, so the loop simply waits
      // another interval.
      if (reply.error == "authorization_pending") continue;
      if (reply.error == "slow_down") {
        std::lock_guard lock(flow->mutex);
        // For example, an interval of 5 becomes 10 s for every later wait.
        flow->interval += 5;
        continue;
      }
      if (reply.status >= 400) {
        flow->end("error", reply.error == "expired_token" ? "The code has expired. Start the sign-in again."
                                                          : issuer_error_text(reply));
        return;
      }
      flow->succeed(state_dir_, session_from(reply.body, issuer_.address, issuer_.client_id));
      return;
    } catch (const Error& error) {
      // The issuer could not be reached this time; the code is still good until it expires.
      spdlog::warn("ChatGPT device sign-in: {}", error.what());
    } catch (const std::exception& failure) {
      // Any other exception ends the flow at once, since polling again would not change it.
      flow->end("error", failure.what());
      return;
    }
  }
}

Json ChatGptSignIn::login(const std::string& method) {
  // The method is checked before anything is stopped, so a bad request leaves a running flow
  // untouched.
  if (method != "browser" && method != "device_code")
    throw Error(ErrorKind::invalid, "Sign in with \"browser\" or \"device_code\".");
  {
    std::lock_guard lock(mutex_);
    // The earlier flow is stopped before a new listener opens; the browser flow always asks for
    // the fixed `redirect_port`, which the old listener may still hold.
    stop_flow();
    auto flow = std::make_shared<Flow>();
    flow->method = method;
    if (method == "browser") {
      flow->verifier = new_verifier();
      flow->state = random_hex(16);
      Flow* raw = flow.get();
      flow->loopback = LoopbackCallback::open(
          issuer_.redirect_port, "/auth/callback", [this, raw](const LoopbackCallback::Params& query) {
            if (query.contains("error")) {
              const std::string why = LoopbackCallback::value(query, "error_description");
              raw->end("error", "The sign-in was not allowed: " +
                                    (why.empty() ? LoopbackCallback::value(query, "error") : why));
            } else {
              finish_browser(*raw, LoopbackCallback::value(query, "code"),
                             LoopbackCallback::value(query, "state"));
            }
            // The page is chosen from the flow's final status, after `end` or `finish_browser` has
            // settled it.
            bool done = false;
            {
              std::lock_guard lock(raw->mutex);
              done = raw->status == "done";
            }
            // Once signed in, nothing more comes back to the loopback.
            if (done)
              return LoopbackPage{
                  200,
                  sign_in_page("Signed in to ChatGPT", "You can close this window and go back to Tessary."),
                  true};
            return LoopbackPage{200,
                                sign_in_page("Sign-in failed",
                                             "The sign-in did not finish. Go back to Tessary to try again."),
                                false};
          });
      // `stop_flow` has already cleared `flow_`, so after this throw no flow is kept.
      if (!flow->loopback) {
        throw Error(ErrorKind::unavailable,
                    "The browser sign-in needs the port " + std::to_string(issuer_.redirect_port) +
                        " of this computer, and another program holds it. Sign in with a code instead.");
      }
      // The same stored string goes into the authorize request and the token exchange, as OAuth
      // needs the two to match exactly.
      flow->redirect_uri = "http://localhost:" + std::to_string(flow->loopback->port()) + "/auth/callback";
      // The browser gets only the challenge; `finish_browser` sends the verifier itself, which
      // proves the exchange comes from this process.
      flow->url = llm::join_url(issuer_.address, "/oauth/authorize") + "?" +
                  form_encoded({{"response_type", "code"},
                                {"client_id", issuer_.client_id},
                                {"redirect_uri", flow->redirect_uri},
                                {"scope", kScope},
                                {"code_challenge", pkce_challenge(flow->verifier)},
                                {"code_challenge_method", "S256"},
                                {"id_token_add_organizations", "true"},
                                {"codex_cli_simplified_flow", "true"},
                                {"state", flow->state}});
    } else {
      // The device code is requested while `mutex_` is held. A failure throws before `flow_` is
      // set, so no flow remains.
      const IssuerReply reply =
          post_form(llm::join_url(issuer_.address, "/oauth/device/code"),
                    form_encoded({{"client_id", issuer_.client_id}, {"scope", kScope}}));
      if (reply.status >= 400) throw Error(ErrorKind::unavailable, issuer_error_text(reply));
      flow->device_code = text_of(reply.body, "device_code");
      flow->user_code = text_of(reply.body, "user_code");
      flow->verification_uri = text_of(reply.body, "verification_uri");
      if (flow->device_code.empty() || flow->user_code.empty() || flow->verification_uri.empty())
        throw Error(ErrorKind::unavailable, "ChatGPT's sign-in gave no code to enter.");
      const auto interval = reply.body.find("interval");
      if (interval != reply.body.end() && interval->is_number_integer())
        flow->interval = std::clamp(interval->get<int>(), 1, 60);
      const auto expires = reply.body.find("expires_in");
      if (expires != reply.body.end() && expires->is_number_integer())
        flow->expires_in = std::clamp(expires->get<int>(), 1, kMaxDeviceWaitSeconds);
      // The thread holds its own shared_ptr to the flow; `stop_flow` joins it.
      thread_ = std::thread([this, flow] { poll_device(flow); });
    }
    flow_ = std::move(flow);
  }
  // `status` takes `mutex_` itself, so it is called only after the block above has released it.
  return status();
}

// Accepts either the bare code or the whole callback address. A bare code keeps the flow's own
// state, so the state check in `finish_browser` passes.
Json ChatGptSignIn::code(const std::string& text) {
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(mutex_);
    flow = flow_;
  }
  if (!flow || flow->method != "browser")
    throw Error(ErrorKind::conflict, "No browser sign-in is waiting for a code.");
  std::string code = trimmed(text);
  std::string state = flow->state;
  // The whole address the browser was sent to holds the code and the state.
  if (const auto query = code.find('?');
      query != std::string::npos && code.find("code=") != std::string::npos) {
    // Both values come from the query after the first '?'; a missing parameter becomes empty.
    httplib::Params params;
    httplib::detail::parse_query_text(code.substr(query + 1), params);
    const auto found_code = params.find("code");
    const auto found_state = params.find("state");
    code = found_code != params.end() ? found_code->second : "";
    state = found_state != params.end() ? found_state->second : "";
  }
  // An address whose query has no `code` parameter also ends here.
  if (code.empty()) throw Error(ErrorKind::invalid, "Paste the code the sign-in page showed.");
  finish_browser(*flow, code, state);
  bool done = false;
  {
    std::lock_guard lock(flow->mutex);
    done = flow->status == "done";
  }
  // The browser will not come back to the loopback any more.
  if (done) {
    std::lock_guard lock(mutex_);
    // `flow_ == flow` skips a flow that a newer `login` has already replaced. The listener is
    // closed under `mutex_`, as `stop_flow` does.
    if (flow_ == flow && flow->loopback) flow->loopback->close();
  }
  return status();
}

void ChatGptSignIn::cancel() {
  std::lock_guard lock(mutex_);
  stop_flow();
}

// `mutex_` is released before the session lock is taken. A refresh that is under way finishes
// before the file is removed.
void ChatGptSignIn::logout() {
  {
    std::lock_guard lock(mutex_);
    stop_flow();
  }
  std::lock_guard lock(session_mutex());
  std::error_code ignored;
  fs::remove(session_file(state_dir_), ignored);
}

void add_chatgpt_signin_routes(Router& router, ChatGptSignIn& signin) {
  // Every route below runs this check first, so any provider but `openai-codex` gets `not_found`.
  const auto check = [](const RouteRequest& req) {
    if (req.param("provider") != kProvider) {
      throw Error(
          ErrorKind::not_found,
          "Only the ChatGPT subscription (openai-codex) signs in here; other providers take an API key.");
    }
  };
  router.get("/auth/{provider}", [&signin, check](const RouteRequest& req, HttpResponse& res) {
    check(req);
    reply_json(res, signin.status());
  });
  router.post("/auth/{provider}/login", [&signin, check](const RouteRequest& req, HttpResponse& res) {
    check(req);
    const JsonBody body(req.http);
    // With no `method` in the body, the browser flow is used.
    reply_json(res, signin.login(body.text("method").value_or("browser")));
  });
  router.post("/auth/{provider}/code", [&signin, check](const RouteRequest& req, HttpResponse& res) {
    check(req);
    const JsonBody body(req.http);
    reply_json(res, signin.code(body.required_text("code")));
  });
  router.post("/auth/{provider}/cancel", [&signin, check](const RouteRequest& req, HttpResponse& res) {
    check(req);
    signin.cancel();
    // After a cancel, the status carries no `flow`.
    reply_json(res, signin.status());
  });
  router.post("/auth/{provider}/logout", [&signin, check](const RouteRequest& req, HttpResponse& res) {
    check(req);
    signin.logout();
    reply_json(res, signin.status());
  });
}

}  // namespace tessary::agent::runs
