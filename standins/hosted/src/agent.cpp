// The hosted agent: an OpenAI-compatible endpoint for signed-in accounts that forwards to the configured
// upstream provider and charges each request's usage in Credits at the model's prices (per million tokens).
// Streams are passed on as they arrive: a relay thread reads the upstream reply into a queue that the
// reply's content provider drains, so the page's first words are not held back until the model finishes.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "areas.hpp"
#include "ids.hpp"
#include "replies.hpp"

namespace hosted {

namespace {

using Json = nlohmann::json;

// Returns the configured price table when it is a non-empty object, else a one-model default;
// every key is a model id whose entry gives inputCredits and outputCredits per million tokens.
Json prices_of(const Services& services) {
  if (services.settings.prices.is_object() && !services.settings.prices.empty())
    return services.settings.prices;
  return {{"openai/gpt-6.1-sol", {{"inputCredits", 300}, {"outputCredits", 1200}}}};
}

// Writes an error object carrying message, type and code, with the same string used as both type
// and code.
void openai_error(httplib::Response& response, int status, const std::string& type,
                  const std::string& message) {
  reply_json(response, status, {{"error", {{"message", message}, {"type", type}, {"code", type}}}});
}

// Writes a 401 and returns an empty optional when the request carries no usable account token, so
// callers only need to return on empty.
std::optional<Account> agent_account(Services& services, const httplib::Request& request,
                                     httplib::Response& response) {
  auto account = services.tokens.account_of(request);
  if (!account) {
    openai_error(
        response, 401, "invalid_api_key",
        "Sign in to your Tessary account to use the Tessary agent (the access token is missing, expired "
        "or signed out).");
  }
  return account;
}

// Credits for the usage at the model's prices, rounded up so that no request is free by rounding.
std::int64_t cost_of(const Json& price, std::int64_t input_tokens, std::int64_t output_tokens) {
  // Example: 1000 input tokens at 300 plus 200 output tokens at 1200 give 540000 millionths, which
  // rounds up to 1 credit.
  const std::int64_t millionths = input_tokens * price.value("inputCredits", std::int64_t{0}) +
                                  output_tokens * price.value("outputCredits", std::int64_t{0});
  return (millionths + 999'999) / 1'000'000;
}

// Does nothing when the reply had no usage object, so such a request is not charged or recorded.
void charge(Services& services, const std::string& user_id, const std::string& model, const Json& usage,
            const Json& price) {
  if (!usage.is_object()) return;
  const std::int64_t input = usage.value("prompt_tokens", std::int64_t{0});
  const std::int64_t output = usage.value("completion_tokens", std::int64_t{0});
  const std::int64_t credits = cost_of(price, input, output);
  // The balance update and the charge record share one transaction; MAX keeps the balance from
  // going below zero when the cost exceeds it.
  services.store.transaction([&] {
    services.store.exec("UPDATE users SET credits = MAX(credits - ?, 0) WHERE id = ?", {credits, user_id});
    services.store.exec(
        "INSERT INTO agent_charges (user_id, model, input_tokens, output_tokens, credits, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {user_id, model, input, output, credits, now_seconds()});
  });
}

// The configured upstream base split into what httplib::Client is built from and the prefix for
// request paths.
struct Upstream {
  std::string origin;  // scheme://host:port
  std::string path;    // the base path, e.g. /v1
};

Upstream split(const std::string& base) {
  const auto scheme = base.find("://");
  const auto slash = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {base, ""};
  return {base.substr(0, slash), base.substr(slash)};
}

// What the relay thread and the reply's content provider share.
struct Relay {
  // Guards every other field; changed is notified whenever status, pieces, finished or error_body
  // change.
  std::mutex mutex;
  std::condition_variable changed;
  bool headed = false;  // the upstream status is known
  int status = 0;
  bool finished = false;
  bool abandoned = false;  // the page went away; stop reading upstream
  // Chunks of a 200 reply, in arrival order, waiting to be written to the page.
  std::deque<std::string> pieces;
  std::string error_body;  // the whole body of a reply that is not 200
  std::string line;        // an incomplete SSE line, to find the usage in
  Json usage;
};

// Buffers bytes until a full line arrives, so a data line split across reads is still parsed
// whole; the trailing partial line stays in relay.line for the next call.
void scan_for_usage(Relay& relay, const char* data, std::size_t length) {
  relay.line.append(data, length);
  std::size_t end;
  while ((end = relay.line.find('\n')) != std::string::npos) {
    std::string current = relay.line.substr(0, end);
    relay.line.erase(0, end + 1);
    if (!current.starts_with("data:")) continue;
    // Parsing without exceptions turns non-JSON payloads, such as a closing marker, into a
    // discarded value that fails the object test and is skipped.
    const Json chunk = Json::parse(current.substr(5), nullptr, false);
    // A later chunk with usage replaces an earlier one, so the last usage seen is charged.
    if (chunk.is_object() && chunk.contains("usage") && chunk["usage"].is_object())
      relay.usage = chunk["usage"];
  }
}

// Checks run in order: account, configured upstream, JSON body, offered model, positive balance;
// each failure writes its own reply and returns before anything is forwarded.
void chat_completions(Services& services, const httplib::Request& request, httplib::Response& response) {
  const auto account = agent_account(services, request, response);
  if (!account) return;
  if (services.settings.agent_upstream.empty()) {
    openai_error(response, 503, "unavailable", "The Tessary agent is not available right now.");
    return;
  }
  auto body = json_body(request, response);
  if (!body) return;
  const Json prices = prices_of(services);
  // A missing model or a body that is not an object gives an empty name, which is then checked
  // against the price table like any other.
  const std::string model = body->is_object() ? body->value("model", "") : "";
  if (!prices.contains(model)) {
    openai_error(
        response, 400, "model_not_found",
        "The Tessary agent does not offer the model \"" + model + "\". Choose one of GET /api/agent/models.");
    return;
  }
  const auto balance = services.store.one("SELECT credits FROM users WHERE id = ?", {account->id});
  // Only a positive balance is required; the request's actual cost is known and charged only after
  // the reply.
  if (!balance || balance->integer(0) <= 0) {
    openai_error(
        response, 402, "insufficient_credits",
        "Your Tessary Credits are used up. Add Credits to your account, or choose another AI account for "
        "the agent.");
    return;
  }
  const bool stream = body->value("stream", false);
  // The usage is what the request is charged by, so it is asked for even when the page did not.
  if (stream) (*body)["stream_options"]["include_usage"] = true;

  const Upstream upstream = split(services.settings.agent_upstream);
  httplib::Headers headers;
  if (!services.settings.agent_upstream_key.empty()) {
    headers.emplace("Authorization", "Bearer " + services.settings.agent_upstream_key);
  }
  const Json price = prices[model];
  const std::string user_id = account->id;

  // Without streaming the whole reply is awaited, charged only if it is a 200 with an object body,
  // and passed on with its status and content type.
  if (!stream) {
    httplib::Client client(upstream.origin);
    client.set_read_timeout(std::chrono::minutes(10));
    const auto result =
        client.Post(upstream.path + "/chat/completions", headers, body->dump(), "application/json");
    if (!result) {
      openai_error(response, 502, "upstream_unreachable",
                   "The Tessary agent's model provider cannot be reached.");
      return;
    }
    if (result->status == 200) {
      const Json reply = Json::parse(result->body, nullptr, false);
      if (reply.is_object()) charge(services, user_id, model, reply.value("usage", Json()), price);
    }
    response.status = result->status;
    const std::string type = result->get_header_value("Content-Type");
    response.set_content(result->body, type.empty() ? "application/json" : type);
    return;
  }

  auto relay = std::make_shared<Relay>();
  // Everything but services is captured by value and the relay by shared pointer, so the detached
  // thread keeps valid data after this handler returns.
  std::thread([&services, relay, upstream, headers, payload = body->dump(), user_id, model, price] {
    httplib::Client client(upstream.origin);
    client.set_read_timeout(std::chrono::minutes(10));
    httplib::Request forward;
    forward.method = "POST";
    forward.path = upstream.path + "/chat/completions";
    forward.headers = headers;
    forward.set_header("Content-Type", "application/json");
    forward.set_header("Accept", "text/event-stream");
    forward.body = payload;
    // Called once the upstream status line and headers arrive; waking the handler here lets it
    // choose between streaming and an error reply.
    forward.response_handler = [relay](const httplib::Response& head) {
      std::lock_guard lock(relay->mutex);
      relay->status = head.status;
      relay->headed = true;
      relay->changed.notify_all();
      return true;
    };
    forward.content_receiver = [relay](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
      std::lock_guard lock(relay->mutex);
      // Returning false makes the client stop reading, which ends the upstream request once the
      // page has gone.
      if (relay->abandoned) return false;
      if (relay->status == 200) {
        relay->pieces.emplace_back(data, length);
        scan_for_usage(*relay, data, length);
      } else {
        relay->error_body.append(data, length);
      }
      relay->changed.notify_all();
      return true;
    };
    httplib::Response ignored;
    httplib::Error error = httplib::Error::Success;
    const bool reached = client.send(forward, ignored, error);
    Json usage;
    {
      std::lock_guard lock(relay->mutex);
      usage = relay->usage;
    }
    // Charged before the page sees the end of the stream, so a balance read after the reply includes it.
    charge(services, user_id, model, usage, price);
    std::lock_guard lock(relay->mutex);
    // If the connection failed before any headers, no status was recorded; 502 then marks the
    // upstream unreachable.
    if (!relay->headed) relay->status = reached ? ignored.status : 502;
    relay->headed = true;
    relay->finished = true;
    relay->changed.notify_all();
  }).detach();

  // Blocks until the relay thread reports the upstream status, either from headers or after a
  // failed send.
  std::unique_lock lock(relay->mutex);
  relay->changed.wait(lock, [&] { return relay->headed; });
  if (relay->status != 200) {
    // A non-200 reply is collected whole before being passed on, so its status and body can be
    // returned as one ordinary response.
    relay->changed.wait(lock, [&] { return relay->finished; });
    // A 502 with no body is the relay's own unreachable marker, answered with the local error; a
    // real upstream 502 with a body is passed through.
    if (relay->status == 502 && relay->error_body.empty()) {
      openai_error(response, 502, "upstream_unreachable",
                   "The Tessary agent's model provider cannot be reached.");
    } else {
      response.status = relay->status;
      response.set_content(relay->error_body, "application/json");
    }
    return;
  }
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [relay](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(relay->mutex);
        // Waits for either new chunks or the end; finished is set only after the last chunk is
        // queued, so draining before checking it never drops data.
        relay->changed.wait(lock, [&] { return !relay->pieces.empty() || relay->finished; });
        while (!relay->pieces.empty()) {
          const std::string piece = std::move(relay->pieces.front());
          relay->pieces.pop_front();
          // A failed write means the page disconnected; marking the relay abandoned stops the
          // upstream read.
          if (!sink.write(piece.data(), piece.size())) {
            relay->abandoned = true;
            return false;
          }
        }
        if (relay->finished) sink.done();
        return true;
      },
      [relay](bool) {
        // Runs when the reply is released, so the relay thread stops reading even if the provider
        // was never called again.
        std::lock_guard lock(relay->mutex);
        relay->abandoned = true;
      });
}

// Returns the price table's keys, which nlohmann::json keeps in sorted order.
Json offered_models(const Services& services) {
  Json ids = Json::array();
  const Json prices = prices_of(services);
  for (const auto& [id, price] : prices.items()) ids.push_back(id);
  return ids;
}

}  // namespace

void add_hosted_agent(httplib::Server& server, Services& services) {
  // Registers the charges table under the "agent" migration name; each charge row records a user's
  // tokens and credits for one request.
  services.store.migrate("agent",
                         {
                             "CREATE TABLE agent_charges (id INTEGER PRIMARY KEY, user_id TEXT NOT NULL, "
                             "model TEXT NOT NULL, input_tokens INTEGER NOT NULL, "
                             "output_tokens INTEGER NOT NULL, credits INTEGER NOT NULL, "
                             "created_at INTEGER NOT NULL)",
                         });

  // Needs no sign-in; available reports whether an upstream is configured, alongside the model ids
  // and their prices.
  server.Get("/api/agent/models", [&services](const httplib::Request&, httplib::Response& response) {
    reply_json(response, 200,
               {{"available", !services.settings.agent_upstream.empty()},
                {"models", offered_models(services)},
                {"prices", prices_of(services)}});
  });

  server.Get("/api/agent/v1/models",
             [&services](const httplib::Request& request, httplib::Response& response) {
               // Uses the same token check as chat completions, so the 401 comes in the same error
               // shape.
               if (!agent_account(services, request, response)) return;
               Json data = Json::array();
               for (const auto& id : offered_models(services)) {
                 data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "tessary"}});
               }
               reply_json(response, 200, {{"object", "list"}, {"data", data}});
             });

  server.Post("/api/agent/v1/chat/completions",
              [&services](const httplib::Request& request, httplib::Response& response) {
                chat_completions(services, request, response);
              });

  server.Get("/api/credits", [&services](const httplib::Request& request, httplib::Response& response) {
    // Uses signed_in rather than the agent token check; an account with no users row reads as zero
    // credits.
    const auto account = signed_in(services, request, response);
    if (!account) return;
    const auto row = services.store.one("SELECT credits FROM users WHERE id = ?", {account->id});
    reply_json(response, 200, {{"credits", row ? row->integer(0) : 0}});
  });

  // Test control: sets the balance of an account named by `email` or `userId`.
  server.Post("/standin/credits", [&services](const httplib::Request& request, httplib::Response& response) {
    const auto body = json_body(request, response);
    if (!body) return;
    if (!body->is_object() || !body->contains("credits") || !(*body)["credits"].is_number_integer()) {
      reply_error(response, 400,
                  "Give the new balance as a whole number: {\"email\": \"…\", \"credits\": n}.");
      return;
    }
    const std::string email = body->value("email", "");
    const std::string user_id = body->value("userId", "");
    // The empty-string tests keep a field that was not given from matching anything; when both are
    // given, any row matching either one is updated.
    const std::int64_t changed = services.store.exec(
        "UPDATE users SET credits = ? WHERE (? <> '' AND email = ?) OR (? <> '' AND id = ?)",
        {(*body)["credits"].get<std::int64_t>(), email, email, user_id, user_id});
    if (changed == 0) {
      reply_error(response, 404, "No account has that e-mail address or id.");
      return;
    }
    // Echoes the requested balance rather than reading the stored one back.
    reply_json(response, 200, {{"credits", (*body)["credits"]}});
  });
}

}  // namespace hosted
