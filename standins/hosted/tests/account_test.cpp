// The account service as @supabase/auth-js drives it: e-mailed code and link, OAuth through the consent page
// under PKCE, refresh with rotation, sign-out, and which tokens the hosted API accepts.
#include <gtest/gtest.h>
#include <sodium.h>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

// The tests only compare against and parse this address out of Location headers; no request is
// ever sent to it.
const std::string callback = "http://127.0.0.1:9/auth/callback";

// Libsodium's encoded length counts a closing NUL, so the text is cut at the first '\0' to leave
// only the base64url characters.
std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.find('\0'));
  return text;
}

// The PKCE S256 challenge: the SHA-256 digest of the verifier, written in base64url without
// padding.
std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest, sizeof digest);
}

// Percent-encodes a value so that, for example, the "://" and "/" of the callback address survive
// inside a query string.
std::string encoded(const std::string& text) {
  return httplib::detail::encode_query_param(text);
}

// The value of a query parameter of an address (decoded), empty when absent.
std::string param_of(const std::string& address, const std::string& name) {
  // Without a '?', there is no query, and the result is empty.
  const auto query = address.find('?');
  if (query == std::string::npos) return {};
  httplib::Params params;
  // When there is no '#', find returns npos and the computed length is huge, so substr simply
  // takes the rest of the address.
  httplib::detail::parse_query_text(address.substr(query + 1, address.find('#') - query - 1), params);
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

// The path and query of an address the stand-in sent us to (its own pages come as paths or full addresses).
std::string local_target(const std::string& location) {
  const auto scheme = location.find("://");
  if (scheme == std::string::npos) return location;
  return location.substr(location.find('/', scheme + 3));
}

// Sends the fields as an url-encoded form body, the way a browser submits the consent page.
Reply form_post(Standin& standin, const std::string& path, const httplib::Params& fields) {
  return standin.request("POST", path, httplib::detail::params_to_query_str(fields),
                         "application/x-www-form-urlencoded");
}

// The code at the end of an OAuth sign-in where a person picks `email` on the consent page.
std::string consent_code(Standin& standin, const std::string& challenge, const std::string& method,
                         const std::string& email) {
  // This sends an empty apikey header and still expects a redirect. By contrast, the otp request
  // in the refusal cases expects 401 for the same empty key.
  const Reply start = standin.request("GET",
                                      "/auth/v1/authorize?provider=github&redirect_to=" + encoded(callback) +
                                          "&code_challenge=" + encoded(challenge) +
                                          "&code_challenge_method=" + method + "&skip_http_redirect=true",
                                      "", "", {{"apikey", ""}});
  EXPECT_EQ(start.status, 302) << start.body;
  // The Location header may be a full address, so it is reduced to path and query before the
  // fixture requests it.
  const std::string consent = local_target(start.header("Location"));
  const Reply page = standin.get(consent);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("GitHub"), std::string::npos);
  // The consent address carries a request parameter, and posting it back with the chosen email
  // ties the choice to this authorize call.
  const Reply chosen =
      form_post(standin, "/standin/consent", {{"request", param_of(consent, "request")}, {"email", email}});
  EXPECT_EQ(chosen.status, 302) << chosen.body;
  const std::string back = chosen.header("Location");
  // A successful consent comes back at the callback with the code as its first query parameter.
  EXPECT_TRUE(back.starts_with(callback + "?code=")) << back;
  return param_of(back, "code");
}

// Trades a code for a session under PKCE, using the JSON body fields auth-js sends.
Reply exchange(Standin& standin, const std::string& code, const std::string& verifier) {
  return standin.post("/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
}

TEST(HostedAccountService, SignsInWithTheEmailedCode) {
  Standin standin;
  // The challenge sent with the otp request is derived from this verifier.
  const std::string verifier = "verifier-of-the-email-sign-in-0123456789abcdef";
  const Reply sent =
      standin.post("/auth/v1/otp?redirect_to=" + encoded(callback), {{"email", "grace@example.org"},
                                                                     {"data", Json::object()},
                                                                     {"create_user", true},
                                                                     {"gotrue_meta_security", Json::object()},
                                                                     {"code_challenge", s256(verifier)},
                                                                     {"code_challenge_method", "s256"}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  const Reply outbox = standin.get("/standin/outbox.json?to=grace@example.org");
  ASSERT_EQ(outbox.json.size(), 1u) << outbox.body;
  const std::string code = outbox.json[0]["code"];
  // The mailed code is six characters, and the mail text must contain it so a person can read it
  // there.
  EXPECT_EQ(code.size(), 6u);
  EXPECT_NE(outbox.json[0]["text"].get<std::string>().find(code), std::string::npos);

  const Json verify = {{"email", "grace@example.org"},
                       {"token", code},
                       {"type", "email"},
                       {"gotrue_meta_security", Json::object()}};
  // Verifying by the typed code needs no verifier, and it returns the session directly.
  const Reply session = standin.post("/auth/v1/verify", verify);
  ASSERT_EQ(session.status, 200) << session.body;
  // These are the session fields that auth-js reads from the reply.
  for (const char* field :
       {"access_token", "refresh_token", "expires_in", "expires_at", "token_type", "user"}) {
    EXPECT_TRUE(session.json.contains(field)) << field;
  }
  EXPECT_EQ(session.json["user"]["email"], "grace@example.org");
  const std::string token = session.json["access_token"];
  const Reply user = standin.get("/auth/v1/user", token);
  EXPECT_EQ(user.status, 200);
  EXPECT_EQ(user.json["id"], session.json["user"]["id"]);
  // The same access token must work on the hosted API, not only on the account endpoints.
  EXPECT_EQ(standin.get("/api/credits", token).status, 200);

  // The code works once, and a wrong code is refused in GoTrue's shape.
  const Reply again = standin.post("/auth/v1/verify", verify);
  // Sending the same verify body a second time shows the code was used up by the first success.
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.json["error_code"], "otp_expired");
  EXPECT_FALSE(again.json.value("msg", "").empty());

  // The page of the outbox shows the mail to a person.
  const Reply page = standin.get("/standin/outbox");
  EXPECT_NE(page.body.find("grace@example.org"), std::string::npos);
  EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
}

TEST(HostedAccountService, TheEmailedLinkEndsAtTheRedirectWithACodeUnderPkce) {
  Standin standin;
  const std::string verifier = "link-verifier-abcdefghijklmnopqrstuvwxyz-0123456789";
  ASSERT_EQ(standin
                .post("/auth/v1/otp?redirect_to=" + encoded(callback), {{"email", "linus@example.org"},
                                                                        {"code_challenge", s256(verifier)},
                                                                        {"code_challenge_method", "s256"}})
                .status,
            200);
  // The outbox is read without a filter, so back() picks the mail that was just sent.
  const std::string link = standin.get("/standin/outbox.json").json.back()["link"];
  ASSERT_TRUE(link.starts_with(standin.base())) << link;

  // Opening the link is expected to redirect straight to the callback with a code. No consent page
  // is involved.
  const Reply opened = standin.get(local_target(link));
  ASSERT_EQ(opened.status, 302) << opened.body;
  const std::string location = opened.header("Location");
  ASSERT_TRUE(location.starts_with(callback + "?code=")) << location;
  // The code from the link is exchanged with the verifier whose challenge went out with the otp
  // request.
  const Reply session = exchange(standin, param_of(location, "code"), verifier);
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(session.json["user"]["email"], "linus@example.org");

  // The link works once; opened again it says so at the redirect address, as the real service does.
  const Reply reopened = standin.get(local_target(link));
  EXPECT_EQ(reopened.status, 302);
  EXPECT_EQ(param_of(reopened.header("Location"), "error_code"), "otp_expired");
}

TEST(HostedAccountService, OAuthThroughTheConsentPageExchangesOnceWithTheRightVerifier) {
  struct Case {
    std::string method;
    std::string verifier;
    std::string challenge;
  };
  // The verifier uses '_', '~' and '.', which the unreserved character set of PKCE verifiers
  // allows.
  const std::string verifier = "a-long-enough-code-verifier-for-pkce-0123456789_~.";
  // auth-js falls back to the plain method when the page has no crypto.subtle.
  const std::vector<Case> cases = {{"s256", verifier, s256(verifier)}, {"plain", verifier, verifier}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Standin standin;
    const std::string code = consent_code(standin, c.challenge, c.method, "mary@example.org");

    // The wrong verifier is tried first. The test then expects the right one to succeed with the
    // same code, so a failed exchange must not use up the code.
    const Reply wrong = exchange(standin, code, c.verifier + "x");
    EXPECT_EQ(wrong.status, 403) << wrong.body;
    EXPECT_EQ(wrong.json["error_code"], "bad_code_verifier");

    const Reply session = exchange(standin, code, c.verifier);
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(session.json["user"]["email"], "mary@example.org");
    EXPECT_EQ(standin.get("/api/credits", session.json["access_token"]).status, 200);

    // After a successful exchange, the flow is gone, which gives 404 rather than 403.
    const Reply twice = exchange(standin, code, c.verifier);
    EXPECT_EQ(twice.status, 404);
    EXPECT_EQ(twice.json["error_code"], "flow_state_not_found");
  }
}

TEST(HostedAccountService, TheConsentPageEscapesWhatItShowsAndEndsOnce) {
  Standin standin;
  // Each call starts a new authorize flow and returns the address of its own consent page.
  auto start_consent = [&] {
    const Reply start = standin.get("/auth/v1/authorize?provider=google&redirect_to=" + encoded(callback) +
                                    "&code_challenge=abc&code_challenge_method=plain");
    return local_target(start.header("Location"));
  };
  // A person types a name with markup in it; the next consent page lists that account.
  const std::string first = start_consent();
  // Consenting with a new email and a name creates that account. The next consent page is then
  // expected to list it.
  const Reply made = form_post(standin, "/standin/consent",
                               {{"request", param_of(first, "request")},
                                {"email", "ida@example.org"},
                                {"name", "<script>alert(1)</script>"}});
  EXPECT_EQ(made.status, 302);
  const std::string consent = start_consent();
  const Reply page = standin.get(consent);
  EXPECT_NE(page.body.find("ida@example.org"), std::string::npos);
  // The raw markup must not appear on the page, only its entity-escaped form.
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

  // A typed address that is none is refused on the page, which stays usable.
  const Reply bad = form_post(standin, "/standin/consent",
                              {{"request", param_of(consent, "request")}, {"email", "<i>nobody"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.find("<i>nobody"), std::string::npos);

  // Cancelling ends the flow with access_denied at the callback, and its consent page then answers
  // 404.
  const Reply cancelled =
      form_post(standin, "/standin/consent", {{"request", param_of(consent, "request")}, {"cancel", "1"}});
  EXPECT_EQ(cancelled.status, 302);
  EXPECT_EQ(param_of(cancelled.header("Location"), "error"), "access_denied");
  EXPECT_EQ(standin.get(consent).status, 404);
}

TEST(HostedAccountService, RefusesUnusableRequestsWithTheServiceMessage) {
  Standin standin;
  struct Case {
    std::string what;
    Reply reply;
    int status;
    std::string error_code;
  };
  const std::vector<Case> cases = {
      {"no key",
       standin.request("POST", "/auth/v1/otp", R"({"email":"a@b.org"})", "application/json",
                       {{"apikey", ""}}),
       401, "invalid_api_key"},
      {"another key",
       standin.request("POST", "/auth/v1/otp", R"({"email":"a@b.org"})", "application/json",
                       {{"apikey", "sb_publishable_somebodyElsesKey0000000000000"}}),
       401, "invalid_api_key"},
      {"not an address", standin.post("/auth/v1/otp", {{"email", "nobody"}}), 400, "validation_failed"},
      {"unknown provider",
       standin.get("/auth/v1/authorize?provider=myspace&redirect_to=" + encoded(callback) +
                   "&code_challenge=c&code_challenge_method=s256"),
       400, "validation_failed"},
      {"no challenge", standin.get("/auth/v1/authorize?provider=github&redirect_to=" + encoded(callback)),
       400, "validation_failed"},
      {"pkce without verifier", standin.post("/auth/v1/token?grant_type=pkce", {{"auth_code", "x"}}), 400,
       "validation_failed"},
      {"unknown grant", standin.post("/auth/v1/token?grant_type=password", Json::object()), 400,
       "validation_failed"},
      {"verify without type", standin.post("/auth/v1/verify", {{"email", "a@b.org"}, {"token", "123456"}}),
       400, "validation_failed"},
      {"unknown refresh token",
       standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "no"}}), 400,
       "refresh_token_not_found"},
  };
  for (const auto& c : cases) {
    // Every refusal must carry a status, an error_code and a non-empty msg, the shape auth-js
    // reads.
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
    EXPECT_EQ(c.reply.json.value("error_code", ""), c.error_code) << c.what;
    EXPECT_FALSE(c.reply.json.value("msg", "").empty()) << c.what;
  }
}

TEST(HostedAccountService, RefreshTokensRotateAndAUsedOneIsRefused) {
  Standin standin;
  // sign_in is a fixture helper that yields access and refresh tokens plus the user id.
  const Session session = standin.sign_in("ken@example.org");
  const Reply first =
      standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.refresh_token}});
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string rotated = first.json["refresh_token"];
  // Each refresh returns a new refresh token. The old one is then expected to be refused.
  EXPECT_NE(rotated, session.refresh_token);
  EXPECT_EQ(first.json["user"]["id"], session.user_id);
  EXPECT_EQ(standin.get("/api/credits", first.json["access_token"]).status, 200);

  const Reply reused =
      standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.refresh_token}});
  // Reusing the old token is refused. The rotated token is still accepted afterwards, so the
  // refusal does not revoke the token that replaced it.
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json["error_code"], "refresh_token_already_used");
  EXPECT_EQ(standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", rotated}}).status,
            200);
}

TEST(HostedAccountService, SignOutEndsTheSessionsOfItsScope) {
  struct Case {
    std::string scope;
    bool this_open;
    bool other_open;
  };
  // local ends only the calling session, others ends every other session of the user, and global
  // ends both.
  const std::vector<Case> cases = {{"local", false, true}, {"others", true, false}, {"global", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    Standin standin;
    // Two sign-ins of the same email give two sessions of one user, so the scopes can be told
    // apart.
    const Session here = standin.sign_in("barbara@example.org");
    const Session elsewhere = standin.sign_in("barbara@example.org");
    // The sign-out is sent with no body and the access token of the first session.
    const Reply out = standin.post("/auth/v1/logout?scope=" + c.scope, nullptr, here.access_token);
    EXPECT_EQ(out.status, 204) << out.body;
    // Per the token rules, a token stays valid only while its session is open. Sign-out therefore
    // turns the unexpired token away at once, on both the API and the user endpoint.
    EXPECT_EQ(standin.get("/api/credits", here.access_token).status, c.this_open ? 200 : 401);
    EXPECT_EQ(standin.get("/auth/v1/user", here.access_token).status, c.this_open ? 200 : 401);
    EXPECT_EQ(standin.get("/api/credits", elsewhere.access_token).status, c.other_open ? 200 : 401);
    // An ended session cannot be brought back with its refresh token.
    const Reply refreshed =
        standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", here.refresh_token}});
    EXPECT_EQ(refreshed.status, c.this_open ? 200 : 400) << refreshed.body;
  }
}

// A token with these claims, signed with `key` (HS256), or unsigned with `alg: none` when `key` is empty.
std::string forged(const Json& claims, const std::string& key, const std::string& alg = "HS256") {
  // The header takes any alg. This lets the test forge "none" as well as HS256.
  const Json header = {{"alg", alg}, {"typ", "JWT"}};
  const std::string h = header.dump();
  const std::string c = claims.dump();
  const std::string input = base64url(reinterpret_cast<const unsigned char*>(h.data()), h.size()) + "." +
                            base64url(reinterpret_cast<const unsigned char*>(c.data()), c.size());
  // With an empty key, the token ends in a bare '.' and carries no signature part.
  if (key.empty()) return input + ".";
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return input + "." + base64url(mac, sizeof mac);
}

Json claims_of(const std::string& token) {
  const auto first = token.find('.');
  // The middle part is the text between the first and second '.'.
  const std::string part = token.substr(first + 1, token.find('.', first + 1) - first - 1);
  // Decoded base64 is never longer than its text, so the text's length is enough room for the
  // bytes.
  std::string bytes(part.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), part.data(), part.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  bytes.resize(length);
  return Json::parse(bytes);
}

TEST(HostedAccountService, AccessTokensCarryTheAgreedClaims) {
  // With a 600-second lifetime, exp minus iat must be exactly 600.
  Standin standin({"--token-lifetime", "600"});
  const Session session = standin.sign_in("claims@example.org");
  const Json claims = claims_of(session.access_token);
  EXPECT_EQ(claims["sub"], session.user_id);
  EXPECT_EQ(claims["email"], "claims@example.org");
  EXPECT_EQ(claims["aud"], "authenticated");
  EXPECT_EQ(claims["role"], "authenticated");
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 600);
  EXPECT_TRUE(claims["session_id"].is_string());
}

TEST(HostedAccountService, OnlyGenuineOpenUnexpiredTokensReachTheApi) {
  Standin standin;
  Standin other_install;
  const Session session = standin.sign_in("eve@example.org");
  Json claims = claims_of(session.access_token);
  Json someone_else = claims;
  // Only the subject changes, to a made-up user id. Everything else matches the real claims.
  someone_else["sub"] = "00000000-0000-4000-8000-000000000000";
  const std::string token = session.access_token;
  // forged with an empty key gives "header.claims.". Appending the genuine signature yields the
  // changed claims under the original signature.
  const std::string tampered = forged(someone_else, "") + token.substr(token.rfind('.') + 1);
  struct Case {
    std::string what;
    std::string authorization;
  };
  const std::vector<Case> cases = {
      {"no token", ""},
      {"not a JWT", "Bearer abc"},
      {"another scheme", "Basic " + token},
      {"claims changed under the old signature", "Bearer " + tampered},
      {"signed with another key", "Bearer " + forged(claims, "not-the-secret-of-this-install-0123456789")},
      {"alg none", "Bearer " + forged(claims, "", "none")},
      {"from another install", "Bearer " + other_install.sign_in("eve@example.org").access_token},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // The no-token case sends no Authorization header at all.
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    const Reply reply = standin.request("GET", "/api/credits", "", "", headers);
    EXPECT_EQ(reply.status, 401) << c.what;
    EXPECT_FALSE(reply.json.value("error", "").empty()) << c.what << ": " << reply.body;
  }
  // The genuine token is still accepted after all the refused attempts.
  EXPECT_EQ(standin.get("/api/credits", token).status, 200);
}

TEST(HostedAccountService, RefusesATokenOnceItHasExpired) {
  // A 1-second lifetime lets the token expire within the test.
  Standin standin({"--token-lifetime", "1"});
  const Session session = standin.sign_in("tom@example.org");
  // Expiry is a matter of the clock: wait for it rather than for a fixed time.
  const long long expires = claims_of(session.access_token)["exp"];
  Reply reply;
  // This polls for up to 600 tries of 50 ms, about 30 seconds, and stops at the first answer that
  // is not 200.
  for (int tries = 0; tries < 600; ++tries) {
    reply = standin.get("/api/credits", session.access_token);
    if (reply.status != 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(reply.status, 401);
  // Once the token is refused, the clock must have reached its exp. This shows it was not turned
  // away early.
  EXPECT_GE(std::time(nullptr), expires);
  // A refresh gives a token that works again.
  const Reply refreshed =
      standin.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.refresh_token}});
  EXPECT_EQ(standin.get("/api/credits", refreshed.json["access_token"]).status, 200);
}

}  // namespace
}  // namespace hosted_test
