/*
 * Issues and checks HS256 JSON Web Tokens for accounts, signed with a secret of at least 32 bytes
 * kept in a file in the data folder. issue signs the base64url header and claims with HMAC-SHA256.
 * verify recomputes that signature over the same text before decoding anything, then checks expiry
 * and that the session row is still open in the store. claims_of and account_of read the token
 * from a bearer Authorization header. A session ended in the database therefore stops its tokens
 * before they expire.
 */
#include "tokens.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ids.hpp"

namespace hosted {

using Json = nlohmann::json;

std::string base64url(std::string_view bytes) {
  // The length libsodium reports includes a closing NUL; the resize after encoding cuts the text
  // there.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.find('\0'));
  return text;
}

std::optional<std::string> from_base64url(std::string_view text) {
  // Decoded data is shorter than its text, so a buffer of the text's length is big enough. Input
  // that is not consumed to its last character is rejected.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

Tokens::Tokens(Store& store, const std::filesystem::path& secret_file, std::int64_t lifetime_seconds)
    : store_(store), lifetime_(lifetime_seconds) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::ifstream in(secret_file, std::ios::binary);
  // An existing secret is reused, so tokens issued before a restart stay valid. A secret shorter
  // than 32 bytes stops startup.
  if (in) {
    secret_.assign(std::istreambuf_iterator<char>(in), {});
    if (secret_.size() < 32) {
      throw std::runtime_error("the token secret " + secret_file.string() + " is damaged (too short)");
    }
    return;
  }
  secret_.resize(32);
  randombytes_buf(secret_.data(), secret_.size());
  // Made unreadable for others before anything is written to it.
  const mode_t old_mask = umask(077);
  std::ofstream out(secret_file, std::ios::binary | std::ios::trunc);
  umask(old_mask);
  out.write(reinterpret_cast<const char*>(secret_.data()), static_cast<std::streamsize>(secret_.size()));
  if (!out.flush()) throw std::runtime_error("cannot write the token secret " + secret_file.string());
  // The file mode is then set to exactly owner read and write, whatever the umask produced.
  std::filesystem::permissions(secret_file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

std::string Tokens::sign(std::string_view signing_input) const {
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, secret_.data(), secret_.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(signing_input.data()),
                                signing_input.size());
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
  return base64url(mac);
}

std::string Tokens::issue(const Account& account, const std::string& session_id, std::int64_t now) const {
  const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const Json claims = {
      {"sub", account.id}, {"email", account.email}, {"aud", "authenticated"},  {"role", "authenticated"},
      {"iat", now},        {"exp", now + lifetime_}, {"session_id", session_id}};
  // The signature covers the base64url text itself, header and claims joined by a dot, so verify
  // checks it without re-encoding.
  const std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
  return input + "." + sign(input);
}

std::optional<Claims> Tokens::verify(std::string_view token) const {
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // A token must have exactly two dots. For "a.b.c", first is 1, second is 3 and the signing input
  // is "a.b". One dot or a third dot is refused.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return {};
  const std::string_view input = token.substr(0, second);
  const std::string expected = sign(input);
  const std::string_view given = token.substr(second + 1);
  // The sizes are compared first because sodium_memcmp compares a fixed length in constant time.
  if (given.size() != expected.size() || sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return {};
  }
  const auto header_text = from_base64url(token.substr(0, first));
  const auto claims_text = from_base64url(token.substr(first + 1, second - first - 1));
  if (!header_text || !claims_text) return {};
  const Json header = Json::parse(*header_text, nullptr, false);
  const Json claims = Json::parse(*claims_text, nullptr, false);
  // sub, session_id and an integer exp are required. email and iat may be absent; they default to
  // empty and 0.
  if (!header.is_object() || header.value("alg", "") != "HS256" || !claims.is_object()) return {};
  if (!claims.contains("sub") || !claims["sub"].is_string() || !claims.contains("exp") ||
      !claims["exp"].is_number_integer() || !claims.contains("session_id") ||
      !claims["session_id"].is_string()) {
    return {};
  }
  Claims result{{claims["sub"].get<std::string>(), claims.value("email", "")},
                claims["session_id"].get<std::string>(),
                claims.value("iat", std::int64_t{0}),
                claims["exp"].get<std::int64_t>()};
  // A token expires at exp itself: with exp 4600 it is refused once the clock reads 4600.
  if (result.expires_at <= now_seconds()) return {};
  // The session must still exist, belong to the token's subject and have no ended_at, so ending a
  // session revokes its tokens early.
  const auto open = store_.one("SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND ended_at IS NULL",
                               {result.session_id, result.account.id});
  if (!open) return {};
  return result;
}

std::optional<Claims> Tokens::claims_of(const httplib::Request& request) const {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  // The scheme is matched without regard to case, so "Bearer x" and "BEARER x" both work. A header
  // no longer than the scheme holds no token and is refused.
  if (header.size() <= scheme.size()) return {};
  for (std::size_t at = 0; at < scheme.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(header[at])) != scheme[at]) return {};
  }
  return verify(std::string_view(header).substr(scheme.size()));
}

std::optional<Account> Tokens::account_of(const httplib::Request& request) const {
  auto claims = claims_of(request);
  if (!claims) return {};
  return claims->account;
}

}  // namespace hosted
