/*
 * Checks the service token given either as a Bearer authorization header or as a query parameter,
 * and supplies the words a refused caller reads. Both paths end in compare, which treats an empty
 * value as missing and otherwise compares in constant time.
 */
#include "http/auth.hpp"

#include "util/secure.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

// Folds only ASCII letters; any other byte must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty value is Missing rather than WrongToken, so the caller is told to send a token instead
// of being told it is wrong.
AuthCheck compare(std::string_view given, std::string_view token) {
  if (given.empty()) return AuthCheck::Missing;
  return equal_in_constant_time(given, token) ? AuthCheck::Ok : AuthCheck::WrongToken;
}

}  // namespace

// "  bearer   abc " gives scheme "bearer", accepted in any case, and token "abc"; "Bearer" alone
// is Missing; "Basic abc" is NotBearer.
AuthCheck check_bearer_header(const std::optional<std::string>& header, std::string_view token) {
  if (!header) return AuthCheck::Missing;
  const std::string_view value = trim(*header, kHttpSpace);
  if (value.empty()) return AuthCheck::Missing;
  // With no space or tab, substr takes the whole value as the scheme, so a bare "Bearer" passes
  // the scheme check and then reads as Missing.
  const auto space = value.find_first_of(" \t");
  if (!equals_ignoring_case(value.substr(0, space), "bearer")) return AuthCheck::NotBearer;
  if (space == std::string_view::npos) return AuthCheck::Missing;
  return compare(trim(value.substr(space), kHttpSpace), token);
}

AuthCheck check_query_token(const std::optional<std::string>& value, std::string_view token) {
  if (!value) return AuthCheck::Missing;
  return compare(*value, token);
}

// Ok yields empty text; a value outside the enumerators gets the general refusal.
std::string_view auth_failure_message(AuthCheck check) {
  switch (check) {
    case AuthCheck::Ok:
      return "";
    case AuthCheck::Missing:
      return "This request carries no access token; the agent service answers only requests that carry the "
             "token it was started with.";
    case AuthCheck::NotBearer:
      return "The access token must be sent as \"Bearer\" followed by the token.";
    case AuthCheck::WrongToken:
      return "The access token does not match the one the agent service was started with.";
  }
  return "The access token was refused.";
}

}  // namespace tessary::agent
