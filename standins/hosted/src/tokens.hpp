// Access tokens: HS256 JWTs signed with a secret made once per data folder and kept there (mode 0600), so
// tokens stay valid across restarts and differ between installs. A token is accepted only with our own
// signature and header (`alg: none` and other algorithms are refused), before its `exp`, and while its
// session has not been signed out.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace hosted {

struct Account {
  std::string id;  // a UUID
  std::string email;
};

struct Claims {
  Account account;
  std::string session_id;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
};

class Tokens {
 public:
  // Reads the secret from `secret_file`, making it first when missing. Throws std::runtime_error when it can
  // neither read nor make it.
  Tokens(Store& store, const std::filesystem::path& secret_file, std::int64_t lifetime_seconds);

  std::int64_t lifetime() const { return lifetime_; }
  // A signed token for the account in the session, valid from `now` for the configured lifetime.
  std::string issue(const Account& account, const std::string& session_id, std::int64_t now) const;
  // The claims of a token that is well-formed, signed by us, unexpired and of a session still open.
  std::optional<Claims> verify(std::string_view token) const;
  // The account of the request's `authorization: Bearer` token, when verify() accepts it.
  std::optional<Account> account_of(const httplib::Request& request) const;
  std::optional<Claims> claims_of(const httplib::Request& request) const;

 private:
  std::string sign(std::string_view signing_input) const;

  Store& store_;
  std::vector<unsigned char> secret_;
  std::int64_t lifetime_;
};

// base64url without padding, as JWTs use it.
std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);

}  // namespace hosted
