/*
 * Holds the pieces every area shares and the account helpers built on them. The constructor
 * prepares the data folder, opens its database and token secret, and creates the core tables. The
 * free functions turn e-mails into user rows, requests into signed-in accounts and accounts into
 * session replies. Services members are built in declaration order, so settings exist before the
 * store opens and the store exists before Tokens takes it. open_session writes the session rows
 * that Tokens later checks before accepting an access token.
 */
#include "services.hpp"

#include <ctime>

#include "ids.hpp"
#include "replies.hpp"

namespace hosted {

namespace {

// Formats in UTC through gmtime_r, so 0 becomes 1970-01-01T00:00:00Z whatever the local time zone.
std::string iso_time(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Creates the data folder before the store's initializer opens hosted.db inside it; an existing
// folder is left as it is.
std::filesystem::path prepared(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  return data;
}

}  // namespace

Services::Services(Settings given)
    : settings(std::move(given)),
      store(prepared(settings.data) / "hosted.db"),
      tokens(store, settings.data / "token-secret", settings.token_lifetime) {
  // The REFERENCES clauses are enforced because the store turns foreign keys on for its
  // connection.
  store.migrate("core",
                {
                    "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                    "name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, "
                    "credits INTEGER NOT NULL DEFAULT 0)",
                    "CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), "
                    "created_at INTEGER NOT NULL, ended_at INTEGER)",
                    "CREATE TABLE refresh_tokens (token TEXT PRIMARY KEY, session_id TEXT NOT NULL "
                    "REFERENCES sessions(id), created_at INTEGER NOT NULL, used_at INTEGER)",
                });
}

std::optional<Account> signed_in(Services& services, const httplib::Request& request,
                                 httplib::Response& response) {
  auto account = services.tokens.account_of(request);
  if (!account) {
    reply_error(response, 401,
                "Sign in to your Tessary account first (the access token is missing, expired or "
                "no longer valid).");
  }
  return account;
}

Account user_for_email(Services& services, const std::string& email, const std::string& name) {
  Account account;
  services.store.transaction([&] {
    if (auto row = services.store.one("SELECT id, email FROM users WHERE email = ?", {email})) {
      account = {row->text(0), row->text(1)};
      return;
    }
    account = {new_uuid(), email};
    services.store.exec("INSERT INTO users (id, email, name, created_at, credits) VALUES (?, ?, ?, ?, ?)",
                        {account.id, email, name, now_seconds(), services.settings.starting_credits});
  });
  return account;
}

nlohmann::json user_json(Services& services, const std::string& user_id) {
  const auto row =
      services.store.one("SELECT id, email, name, created_at FROM users WHERE id = ?", {user_id});
  if (!row) return nullptr;
  nlohmann::json metadata = nlohmann::json::object();
  // full_name is set only when the user has a non-empty name.
  if (!row->text(2).empty()) metadata["full_name"] = row->text(2);
  return {{"id", row->text(0)},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", row->text(1)},
          {"app_metadata", {{"provider", "email"}}},
          {"user_metadata", metadata},
          {"created_at", iso_time(row->integer(3))}};
}

nlohmann::json open_session(Services& services, const Account& account) {
  const std::string session_id = new_uuid();
  // The refresh token is 40 characters from 62 symbols. It and the session row are written in one
  // transaction, so neither exists without the other.
  const std::string refresh = random_text(40);
  const std::int64_t now = now_seconds();
  services.store.transaction([&] {
    services.store.exec("INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)",
                        {session_id, account.id, now});
    services.store.exec("INSERT INTO refresh_tokens (token, session_id, created_at) VALUES (?, ?, ?)",
                        {refresh, session_id, now});
  });
  // The access token uses the same now as the rows, so with a 3600-second lifetime and now 1000,
  // exp and expires_at are both 4600.
  return {{"access_token", services.tokens.issue(account, session_id, now)},
          {"token_type", "bearer"},
          {"expires_in", services.tokens.lifetime()},
          {"expires_at", now + services.tokens.lifetime()},
          {"refresh_token", refresh},
          {"user", user_json(services, account.id)}};
}

}  // namespace hosted
