#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "http/api.hpp"
#include "http/router.hpp"

namespace tessary::agent::runs {

// The compiled-in address of Tessary's hosted service, the same as the desktop host's; the host hands
// the one in effect to the service in TESSARY_HOSTED_URL.
inline constexpr const char* kDefaultHostedUrl = "https://tessary.dev";

// Where a run on provider `tessary` calls the model: the hosted agent's OpenAI-compatible API.
std::string hosted_agent_api(const std::string& hosted_url);

// What the hosted agent offers: whether it runs at all, its models and their prices in Credits, read from
// the public `{hosted}/api/agent/models`. A service that cannot be reached, refuses or answers something
// unreadable offers nothing (never an error: the model suggestion simply leaves it out). A good answer is
// kept a minute, so that screens opening together ask once. Any thread.
class HostedAgent {
 public:
  explicit HostedAgent(std::string hosted_url);

  // {available, models: [ids], prices: {id: {inputCredits, outputCredits}}}
  Json offer();

 private:
  const std::string hosted_url_;
  std::mutex mutex_;
  std::optional<Json> kept_;
  std::chrono::steady_clock::time_point kept_at_{};
};

//   GET /models/tessary   → HostedAgent::offer
void add_hosted_agent_routes(Router& router, HostedAgent& hosted);

}  // namespace tessary::agent::runs
