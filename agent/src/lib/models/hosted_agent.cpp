/*
 * Reads the hosted service's model offer over HTTP and reshapes it into a fixed form, keeping a
 * good answer for a minute. offer() returns the kept copy while it is fresh; otherwise it asks
 * `{hosted}/api/agent/models` with a 10-second limit and caps the body at 1 MiB. On any failure it
 * answers the empty offer and keeps nothing. read_offer checks the reply field by field, so the
 * client sees only the shape it expects.
 */
#include "models/hosted_agent.hpp"

#include <spdlog/spdlog.h>

#include "http/api.hpp"
#include "llm/transport.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {
namespace {

// How long a read offer is reused before the service is asked again.
constexpr auto kKeepOffer = std::chrono::minutes(1);
// A quick question: the screen that asks shows its suggestion without it rather than wait.
constexpr long kAskTimeoutMs = 10'000;
// A body over 1 MiB is treated as a failed read.
constexpr std::size_t kMaxOfferBytes = 1 << 20;

// Both the fallback answer and the starting point that read_offer fills in.
Json nothing_offered() {
  return Json{{"available", false}, {"models", Json::array()}, {"prices", Json::object()}};
}

// The offer as the client relies on it, from whatever the hosted service sent: models that are not text
// and prices that are not two numbers are left out rather than passed on.
Json read_offer(const Json& reply) {
  if (!reply.is_object()) return nothing_offered();
  Json offer = nothing_offered();
  const auto available = reply.find("available");
  // Anything but a literal true, including a missing field or the string "true", reads as
  // unavailable.
  offer["available"] = available != reply.end() && available->is_boolean() && available->get<bool>();
  if (const auto models = reply.find("models"); models != reply.end() && models->is_array()) {
    for (const Json& model : *models)
      if (model.is_string() && !model.get<std::string>().empty()) offer["models"].push_back(model);
  }
  if (const auto prices = reply.find("prices"); prices != reply.end() && prices->is_object()) {
    for (const auto& [model, price] : prices->items()) {
      if (!price.is_object()) continue;
      const auto input = price.find("inputCredits");
      const auto output = price.find("outputCredits");
      // For example {"m": {"inputCredits": 2, "outputCredits": "3"}} drops m because its output
      // price is a string; other fields of a price are not copied.
      if (input == price.end() || output == price.end() || !input->is_number() || !output->is_number())
        continue;
      offer["prices"][model] = Json{{"inputCredits", *input}, {"outputCredits", *output}};
    }
  }
  return offer;
}

}  // namespace

std::string hosted_agent_api(const std::string& hosted_url) {
  return llm::join_url(hosted_url, "/api/agent/v1");
}

HostedAgent::HostedAgent(std::string hosted_url) : hosted_url_(std::move(hosted_url)) {}

Json HostedAgent::offer() {
  {
    std::lock_guard lock(mutex_);
    // The lock covers only this check, not the request that follows.
    if (kept_ && std::chrono::steady_clock::now() - kept_at_ < kKeepOffer) return *kept_;
  }
  const llm::HttpRequest request{.url = llm::join_url(hosted_url_, "/api/agent/models"),
                                 .headers = {"Accept: application/json"},
                                 .body = {},
                                 .timeout_seconds = 0,
                                 .timeout_ms = kAskTimeoutMs};
  std::string body;
  bool too_large = false;
  const llm::HttpResult result = llm::http_exchange(
      request,
      [&](std::string_view bytes) {
        // Once a chunk would pass the cap, nothing more is appended and too_large marks the read
        // as failed.
        if (body.size() + bytes.size() > kMaxOfferBytes) {
          too_large = true;
          return;
        }
        body.append(bytes);
      },
      nullptr);
  // A failure is logged and answered with the empty offer, which is not kept, so the next call
  // asks again.
  if (!result.failure.empty() || result.status != 200 || too_large) {
    spdlog::info("the hosted agent's offer cannot be read: {}",
                 !result.failure.empty() ? result.failure : "HTTP " + std::to_string(result.status));
    return nothing_offered();
  }
  Json offer = read_offer(parse_json(body));
  std::lock_guard lock(mutex_);
  // A good answer replaces the kept copy and restarts its minute.
  kept_ = offer;
  kept_at_ = std::chrono::steady_clock::now();
  return offer;
}

void add_hosted_agent_routes(Router& router, HostedAgent& hosted) {
  router.get("/models/tessary",
             [&hosted](const RouteRequest&, HttpResponse& res) { reply_json(res, hosted.offer()); });
}

}  // namespace tessary::agent::runs
