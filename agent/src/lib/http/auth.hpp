#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent {

enum class AuthCheck { Ok, Missing, NotBearer, WrongToken };

// Checks an `authorization` header value ("Bearer <token>", scheme in any case) against the service token.
AuthCheck check_bearer_header(const std::optional<std::string>& header, std::string_view token);

// Checks a `token` query parameter against the service token.
AuthCheck check_query_token(const std::optional<std::string>& value, std::string_view token);

// What a refused caller reads.
std::string_view auth_failure_message(AuthCheck check);

}  // namespace tessary::agent
