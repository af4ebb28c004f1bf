// What every area of the stand-in shares: its settings, the database and the access tokens. The core tables
// (users and their sessions) are made here because tokens and every area that needs an account read them.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store.hpp"
#include "tokens.hpp"

namespace hosted {

// The keys the stand-in accepts unless told otherwise; shaped like the real services' keys so clients that
// check the shape take them.
inline constexpr const char* default_publishable_key = "sb_publishable_TessaryStandinLocalOnly_k3y0000";
inline constexpr const char* default_analytics_key = "phc_TessaryStandinLocalAnalyticsProjectKey00000";

struct Settings {
  std::filesystem::path data;
  std::string publishable_key = default_publishable_key;
  std::string analytics_key = default_analytics_key;
  std::int64_t token_lifetime = 3600;
  // The OpenAI-compatible provider the hosted agent forwards to (base URL ending before /chat/completions,
  // e.g. http://127.0.0.1:P/v1); empty means the hosted agent is not available.
  std::string agent_upstream;
  std::string agent_upstream_key;
  // Credits a new account starts with.
  std::int64_t starting_credits = 1000;
  // Prices per model: {id: {"inputCredits": n, "outputCredits": n}} per million tokens.
  nlohmann::json prices;
  // The world generator (a Node script, or any program taking the same arguments) and how long one world
  // may take.
  std::filesystem::path worldgen;
  std::chrono::seconds worldgen_timeout{300};
};

struct Services {
  explicit Services(Settings settings);

  Settings settings;
  Store store;
  Tokens tokens;
};

// The signed-in account of the request; when there is none, answers 401 and returns nothing.
std::optional<Account> signed_in(Services& services, const httplib::Request& request,
                                 httplib::Response& response);

// The user with this e-mail, made (with the starting Credits) when new. E-mail addresses are compared
// without regard to case.
Account user_for_email(Services& services, const std::string& email, const std::string& name = {});

// Opens a session for the account and returns the session reply the account service gives
// ({access_token, refresh_token, expires_in, expires_at, token_type, user}).
nlohmann::json open_session(Services& services, const Account& account);

// The user object of the account service's replies.
nlohmann::json user_json(Services& services, const std::string& user_id);

}  // namespace hosted
