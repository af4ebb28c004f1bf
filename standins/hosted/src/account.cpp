// The account service: the part of the GoTrue API that @supabase/auth-js calls for PKCE sign-in with an OAuth
// provider or an e-mailed one-time link and code, plus refresh, sign-out and the user. The OAuth provider is
// played by a local consent page where a person picks or types an account; e-mails go to a local outbox that
// a person can read. Errors come in GoTrue's shape ({code, error_code, msg}) so auth-js shows their message.
#include <sodium.h>

#include "areas.hpp"
#include "ids.hpp"
#include "replies.hpp"

namespace hosted {

namespace {

using Json = nlohmann::json;

// How long an authorization code and an e-mailed link or code may wait before they are used.
constexpr std::int64_t auth_code_lifetime = 5 * 60;
// Both e-mailed proofs are accepted while created_at is later than now minus this: a row made at
// second 1000 still verifies at 4599 and no longer at 4600.
constexpr std::int64_t email_otp_lifetime = 60 * 60;

// Repeats the HTTP status as `code` next to `error_code` and `msg`, the fields the client reads
// its message from.
void gotrue_error(httplib::Response& response, int status, const std::string& error_code,
                  const std::string& message) {
  reply_json(response, status, {{"code", status}, {"error_code", error_code}, {"msg", message}});
}

// The API calls carry the publishable key as `apikey`; the pages a browser opens (authorize, the e-mailed
// link) do not, as with the real service.
bool key_accepted(const Services& services, const httplib::Request& request, httplib::Response& response) {
  // The header wins when present; otherwise the `apikey` query parameter is tried. A missing key
  // and a wrong key both get 401, but with different messages.
  const std::string key =
      request.has_header("apikey") ? request.get_header_value("apikey") : request.get_param_value("apikey");
  if (key == services.settings.publishable_key) return true;
  gotrue_error(
      response, 401, "invalid_api_key",
      key.empty() ? "No API key found in request" : "Invalid API key: this is not the key of this service");
  return false;
}

// Requires exactly one '@' with text on both sides, no whitespace, angle brackets or double
// quotes, and at most 254 characters: "a@b" passes, while "@b", "a@" and "a@b@c" do not.
bool valid_email(const std::string& email) {
  const auto at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos &&
         email.find_first_of(" \t\r\n<>\"") == std::string::npos && email.size() <= 254;
}

// `address` with `name=value` added to its query, before any fragment.
std::string with_query(const std::string& address, const std::string& name, const std::string& value) {
  const auto hash = address.find('#');
  std::string base = address.substr(0, hash);
  base += (base.find('?') == std::string::npos ? "?" : "&") + name + "=" +
          httplib::detail::encode_query_param(value);
  return hash == std::string::npos ? base : base + address.substr(hash);
}

// Builds the e-mailed link's origin from the request's Host header, always with the http scheme.
std::string own_base(const httplib::Request& request) {
  return "http://" + request.get_header_value("Host");
}

// Callers lower-case the method first, so "S256" and "PLAIN" are accepted too.
bool challenge_method_known(const std::string& method) {
  return method == "s256" || method == "plain";
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Any method other than "plain" is checked as s256: the SHA-256 digest of the verifier,
// base64url-encoded, must equal the stored challenge.
bool verifier_matches(const std::string& verifier, const std::string& challenge, const std::string& method) {
  if (method == "plain") return verifier == challenge;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string(reinterpret_cast<const char*>(digest), sizeof digest)) == challenge;
}

// A one-use authorization code for the user, to be exchanged with the verifier of `challenge`.
std::string new_auth_code(Services& services, const std::string& user_id, const std::string& challenge,
                          const std::string& method, const std::string& provider) {
  // The code is a fresh UUID, stored with its challenge and method. The token route accepts it
  // once, within auth_code_lifetime of created_at, and only with a verifier that matches.
  const std::string code = new_uuid();
  services.store.exec(
      "INSERT INTO auth_codes (code, user_id, challenge, method, provider, created_at) VALUES (?, ?, ?, ?, "
      "?, ?)",
      {code, user_id, challenge, method, provider, now_seconds()});
  return code;
}

// The title is HTML-escaped both in the title element and in the heading. `body` goes in as given,
// so callers escape whatever they put into it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style>body{font:16px/1.5 system-ui,sans-serif;max-width:42rem;margin:2rem auto;padding:0 "
         "1rem}"
         "form{margin:.5rem 0}button{font:inherit;padding:.3rem .8rem}input{font:inherit;padding:.2rem}"
         "pre{white-space:pre-wrap;background:#f4f4f4;padding:.5rem}.mail{border-top:1px solid "
         "#ccc;padding:.5rem 0}"
         "</style></head><body><h1>" +
         html_escape(title) + "</h1>" + body + "</body></html>";
}

void reply_page(httplib::Response& response, int status, const std::string& title, const std::string& body) {
  response.status = status;
  response.set_content(page(title, body), "text/html; charset=utf-8");
}

void redirect(httplib::Response& response, const std::string& location) {
  response.status = 302;
  response.set_header("Location", location);
}

// Any value but "github" reads as Google; the authorize route admits only those two providers.
std::string provider_name(const std::string& provider) {
  return provider == "github" ? "GitHub" : "Google";
}

void add_oauth(httplib::Server& server, Services& services) {
  // Checks the provider, then the redirect address, then PKCE, each failing with a 400. Only then
  // does it store the request and send the browser to the consent page with the request's id.
  server.Get("/auth/v1/authorize", [&services](const httplib::Request& request, httplib::Response& response) {
    const std::string provider = request.get_param_value("provider");
    const std::string redirect_to = request.get_param_value("redirect_to");
    const std::string challenge = request.get_param_value("code_challenge");
    const std::string method = lowered(request.get_param_value("code_challenge_method"));
    if (provider != "github" && provider != "google") {
      gotrue_error(response, 400, "validation_failed", "Unsupported provider: provider is not enabled");
      return;
    }
    if (!redirect_to.starts_with("http://") && !redirect_to.starts_with("https://")) {
      gotrue_error(response, 400, "validation_failed", "redirect_to must be an http or https address");
      return;
    }
    // Without a challenge, no authorization code could later be bound to a verifier, so a request
    // without one is refused.
    if (challenge.empty() || !challenge_method_known(method)) {
      gotrue_error(response, 400, "validation_failed",
                   "This stand-in signs in with PKCE only: give code_challenge and code_challenge_method "
                   "(s256 or plain)");
      return;
    }
    const std::string id = new_uuid();
    services.store.exec(
        "INSERT INTO oauth_requests (id, provider, redirect_to, challenge, method, created_at) VALUES (?, ?, "
        "?, ?, ?, ?)",
        {id, provider, redirect_to, challenge, method, now_seconds()});
    redirect(response, "/standin/consent?request=" + id);
  });

  server.Get("/standin/consent", [&services](const httplib::Request& request, httplib::Response& response) {
    const std::string id = request.get_param_value("request");
    const auto row =
        services.store.one("SELECT provider, redirect_to, used_at FROM oauth_requests WHERE id = ?", {id});
    // Column 2 is used_at. A request already finished or cancelled, and an id never issued, get
    // the same 404 page.
    if (!row || !row->is_null(2)) {
      reply_page(response, 404, "This sign-in has ended",
                 "<p>The sign-in this page belonged to is unknown or was already finished. Start again from "
                 "Tessary.</p>");
      return;
    }
    const std::string name = provider_name(row->text(0));
    const std::string hidden = "<input type=\"hidden\" name=\"request\" value=\"" + html_escape(id) + "\">";
    std::string body = "<p>Tessary asks to sign you in with your " + name +
                       " account. This is the local stand-in of " + name +
                       ": choose an account, or make one by typing a name and an e-mail address.</p>";
    // Every account in the store is offered, ordered by created_at and then by e-mail.
    const auto users = services.store.query("SELECT email, name FROM users ORDER BY created_at, email");
    if (!users.empty()) body += "<h2>Accounts</h2>";
    for (const auto& user : users) {
      body += "<form method=\"post\" action=\"/standin/consent\">" + hidden +
              "<input type=\"hidden\" name=\"email\" value=\"" + html_escape(user.text(0)) +
              "\"><button type=\"submit\">Continue as " + html_escape(user.text(0)) +
              (user.text(1).empty() ? "" : " (" + html_escape(user.text(1)) + ")") + "</button></form>";
    }
    body +=
        "<h2>Another account</h2><form method=\"post\" action=\"/standin/consent\">" + hidden +
        "<p><label>Name <input name=\"name\" autocomplete=\"name\"></label></p>"
        "<p><label>E-mail <input name=\"email\" type=\"email\" required></label></p>"
        "<button type=\"submit\">Authorize Tessary</button></form>"
        "<form method=\"post\" action=\"/standin/consent\">" +
        hidden +
        "<input type=\"hidden\" name=\"cancel\" value=\"1\"><button type=\"submit\">Cancel</button></form>";
    reply_page(response, 200, "Sign in with " + name, body);
  });

  // The request row is read and marked used in one transaction, but only when the form cancels or
  // carries a valid e-mail. An invalid address leaves the request open, so the "Go back" link on
  // the error page still works.
  server.Post("/standin/consent", [&services](const httplib::Request& request, httplib::Response& response) {
    const std::string id = request.get_param_value("request");
    const std::string email = request.get_param_value("email");
    const bool cancel = !request.get_param_value("cancel").empty();
    std::optional<Row> row;
    services.store.transaction([&] {
      row = services.store.one(
          "SELECT provider, redirect_to, challenge, method FROM oauth_requests WHERE id = ? AND used_at IS "
          "NULL",
          {id});
      if (row && (cancel || valid_email(email))) {
        services.store.exec("UPDATE oauth_requests SET used_at = ? WHERE id = ?", {now_seconds(), id});
      }
    });
    // Also reached when an earlier submit already used the request, since the select skips rows
    // whose used_at is set.
    if (!row) {
      reply_page(response, 404, "This sign-in has ended",
                 "<p>The sign-in this page belonged to is unknown or was already finished. Start again from "
                 "Tessary.</p>");
      return;
    }
    const std::string redirect_to = row->text(1);
    if (cancel) {
      redirect(response, with_query(with_query(redirect_to, "error", "access_denied"), "error_description",
                                    "The sign-in was cancelled on the provider's page."));
      return;
    }
    if (!valid_email(email)) {
      reply_page(response, 400, "That e-mail address cannot be used",
                 "<p>\"" + html_escape(email) +
                     "\" is not an e-mail address. <a href=\"/standin/consent?request=" + html_escape(id) +
                     "\">Go back</a> and type one like name@example.org.</p>");
      return;
    }
    // Looks up the account for the address, passing the optional typed name along, then issues a
    // code bound to the stored challenge (column 2), method (3) and provider (0).
    const Account account = user_for_email(services, email, request.get_param_value("name"));
    const std::string code = new_auth_code(services, account.id, row->text(2), row->text(3), row->text(0));
    redirect(response, with_query(redirect_to, "code", code));
  });
}

void add_email(httplib::Server& server, Services& services) {
  // Refuses in this order: a bad API key, a body json_body rejects, a body that is not an object,
  // an invalid e-mail, then an unknown challenge method.
  server.Post("/auth/v1/otp", [&services](const httplib::Request& request, httplib::Response& response) {
    if (!key_accepted(services, request, response)) return;
    const auto body = json_body(request, response);
    if (!body) return;
    if (!body->is_object()) {
      gotrue_error(response, 400, "validation_failed", "The request body must be a JSON object");
      return;
    }
    const std::string email = body->value("email", "");
    if (!valid_email(email)) {
      gotrue_error(response, 400, "validation_failed", "Unable to validate email address: invalid format");
      return;
    }
    const std::string challenge = body->value("code_challenge", "");
    const std::string method = lowered(body->value("code_challenge_method", ""));
    // PKCE is optional here. With no challenge the method goes unchecked, and the e-mailed link
    // later completes through the implicit flow.
    if (!challenge.empty() && !challenge_method_known(method)) {
      gotrue_error(response, 400, "validation_failed", "code_challenge_method must be s256 or plain");
      return;
    }
    const bool known = services.store.one("SELECT 1 FROM users WHERE email = ?", {email}).has_value();
    // A sign-up is refused only when the address is unknown and the body explicitly sets
    // create_user to false; a missing create_user allows it.
    if (!known && body->contains("create_user") && !body->value("create_user", true)) {
      gotrue_error(response, 422, "otp_disabled", "Signups not allowed for otp");
      return;
    }
    // redirect_to comes from the query string, not the body. It is stored with the code so the
    // link can use it later.
    const std::string redirect_to = request.get_param_value("redirect_to");
    // One row holds both a six-digit code and a 40-character link token. Using either marks the
    // row used, so the other stops working too.
    const std::string code = random_digits(6);
    const std::string link_token = random_text(40);
    std::string link = own_base(request) + "/auth/v1/verify?token=" + link_token + "&type=email";
    if (!redirect_to.empty()) link += "&redirect_to=" + httplib::detail::encode_query_param(redirect_to);
    const std::string text =
        "Sign in to Tessary\n\nFollow this link to sign in:\n" + link + "\n\nOr enter this code: " + code +
        "\n\nThe link and the code work once, within an hour. If you did not ask to sign in, "
        "ignore this e-mail.\n";
    // The code row and its outbox mail are written inside one store transaction.
    services.store.transaction([&] {
      services.store.exec(
          "INSERT INTO email_otps (email, code, link_token, challenge, method, redirect_to, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {email, code, link_token, challenge, method, redirect_to, now_seconds()});
      services.store.exec(
          "INSERT INTO outbox (to_address, subject, body, link, code, created_at) VALUES (?, ?, ?, ?, ?, ?)",
          {email, std::string("Your Tessary sign-in link"), text, link, code, now_seconds()});
    });
    // Success carries an empty JSON object, whether the account already existed or is to be
    // created on verification.
    reply_json(response, 200, Json::object());
  });

  // The e-mailed link: under PKCE it ends at redirect_to with an authorization code, as the real service
  // does.
  server.Get("/auth/v1/verify", [&services](const httplib::Request& request, httplib::Response& response) {
    // The token is looked up among unused rows younger than email_otp_lifetime and marked used in
    // the same transaction, so a link works once.
    const std::string token = request.get_param_value("token");
    std::optional<Row> row;
    services.store.transaction([&] {
      row = services.store.one(
          "SELECT id, email, challenge, method, redirect_to FROM email_otps "
          "WHERE link_token = ? AND used_at IS NULL AND created_at > ?",
          {token, now_seconds() - email_otp_lifetime});
      if (row)
        services.store.exec("UPDATE email_otps SET used_at = ? WHERE id = ?",
                            {now_seconds(), row->integer(0)});
    });
    // A redirect_to on the link itself wins over the one stored with the code. With neither, an
    // unusable link gets a page instead of a redirect.
    const std::string redirect_to =
        request.has_param("redirect_to") ? request.get_param_value("redirect_to") : (row ? row->text(4) : "");
    if (!row) {
      if (redirect_to.empty()) {
        reply_page(response, 403, "This link has expired",
                   "<p>The sign-in link is invalid, was already used or has expired. Ask Tessary for a new "
                   "one.</p>");
        return;
      }
      redirect(response, with_query(with_query(with_query(redirect_to, "error", "access_denied"),
                                               "error_code", "otp_expired"),
                                    "error_description", "Email link is invalid or has expired"));
      return;
    }
    const Account account = user_for_email(services, row->text(1));
    // The link is already consumed here even when there is nowhere to return; the person sees a
    // plain page instead.
    if (redirect_to.empty()) {
      reply_page(response, 200, "You are signed in", "<p>You can close this page.</p>");
      return;
    }
    if (row->text(2).empty()) {
      // Without PKCE the session travels in the fragment (the implicit flow).
      const Json session = open_session(services, account);
      // The fragment carries the session's tokens and expiry under the keys an implicit-flow
      // redirect uses, with type=magiclink.
      redirect(response, redirect_to + "#access_token=" + session["access_token"].get<std::string>() +
                             "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>()) +
                             "&expires_in=" + std::to_string(session["expires_in"].get<std::int64_t>()) +
                             "&refresh_token=" + session["refresh_token"].get<std::string>() +
                             "&token_type=bearer&type=magiclink");
      return;
    }
    // With PKCE the browser receives only a code, which the client exchanges at /auth/v1/token
    // with its verifier; the provider is recorded as "email".
    const std::string code = new_auth_code(services, account.id, row->text(2), row->text(3), "email");
    redirect(response, with_query(redirect_to, "code", code));
  });

  // The six-digit code path. The type must be email, magiclink or signup, and both email and token
  // are needed. A body that is not an object reads as all three empty and fails the type check.
  server.Post("/auth/v1/verify", [&services](const httplib::Request& request, httplib::Response& response) {
    if (!key_accepted(services, request, response)) return;
    const auto body = json_body(request, response);
    if (!body) return;
    const std::string type = body->is_object() ? body->value("type", "") : "";
    const std::string email = body->is_object() ? body->value("email", "") : "";
    std::string token = body->is_object() ? body->value("token", "") : "";
    if (type != "email" && type != "magiclink" && type != "signup") {
      gotrue_error(response, 400, "validation_failed", "Verify requires a verification type (email)");
      return;
    }
    if (email.empty() || token.empty()) {
      gotrue_error(response, 400, "validation_failed", "Verify requires an email and a token");
      return;
    }
    std::optional<Row> row;
    services.store.transaction([&] {
      // Matches the newest unused, unexpired row for that address and code. email is a NOCASE
      // column, so the address matches regardless of letter case.
      row = services.store.one(
          "SELECT id FROM email_otps WHERE email = ? AND code = ? AND used_at IS NULL AND created_at > ? "
          "ORDER BY id DESC LIMIT 1",
          {email, token, now_seconds() - email_otp_lifetime});
      if (row)
        services.store.exec("UPDATE email_otps SET used_at = ? WHERE id = ?",
                            {now_seconds(), row->integer(0)});
    });
    if (!row) {
      gotrue_error(response, 403, "otp_expired", "Token has expired or is invalid");
      return;
    }
    reply_json(response, 200, open_session(services, user_for_email(services, email)));
  });

  // With an empty `to`, the `? = ''` test is true for every row, so all mails are listed.
  // Otherwise only mails to that address are listed, compared without case, in sending order.
  server.Get("/standin/outbox.json",
             [&services](const httplib::Request& request, httplib::Response& response) {
               const std::string to = request.get_param_value("to");
               const auto rows = services.store.query(
                   "SELECT id, to_address, subject, body, link, code, created_at FROM outbox "
                   "WHERE ? = '' OR to_address = ? COLLATE NOCASE ORDER BY id",
                   {to, to});
               Json mails = Json::array();
               for (const auto& row : rows) {
                 mails.push_back({{"id", row.integer(0)},
                                  {"to", row.text(1)},
                                  {"subject", row.text(2)},
                                  {"text", row.text(3)},
                                  {"link", row.text(4)},
                                  {"code", row.text(5)},
                                  {"sentAt", row.integer(6)}});
               }
               reply_json(response, 200, mails);
             });

  // Newest first; SQLite's datetime turns the stored Unix seconds into UTC text.
  server.Get("/standin/outbox", [&services](const httplib::Request&, httplib::Response& response) {
    const auto rows = services.store.query(
        "SELECT to_address, subject, body, link, datetime(created_at, 'unixepoch') FROM outbox ORDER BY id "
        "DESC");
    std::string body = rows.empty() ? "<p>No e-mail was sent yet.</p>" : "";
    for (const auto& row : rows) {
      body += "<div class=\"mail\"><p><strong>" + html_escape(row.text(1)) + "</strong><br>To " +
              html_escape(row.text(0)) + ", " + html_escape(row.text(4)) + " UTC</p><pre>" +
              html_escape(row.text(2)) + "</pre><p><a href=\"" + html_escape(row.text(3)) +
              "\">Open the sign-in link</a></p></div>";
    }
    reply_page(response, 200, "Sent e-mails", body);
  });
}

void add_sessions(httplib::Server& server, Services& services) {
  // The grant type is read from the query string. Only pkce and refresh_token are handled;
  // anything else falls through to the final 400.
  server.Post("/auth/v1/token", [&services](const httplib::Request& request, httplib::Response& response) {
    if (!key_accepted(services, request, response)) return;
    const auto body = json_body(request, response);
    if (!body) return;
    if (!body->is_object()) {
      gotrue_error(response, 400, "validation_failed", "The request body must be a JSON object");
      return;
    }
    const std::string grant = request.get_param_value("grant_type");
    if (grant == "pkce") {
      const std::string code = body->value("auth_code", "");
      const std::string verifier = body->value("code_verifier", "");
      if (code.empty() || verifier.empty()) {
        gotrue_error(response, 400, "validation_failed",
                     "invalid request: both auth code and code verifier should be non-empty");
        return;
      }
      std::string problem;
      std::string user_id;
      services.store.transaction([&] {
        const auto row = services.store.one(
            "SELECT user_id, challenge, method, created_at, used_at FROM auth_codes WHERE code = ?", {code});
        // Refuses a code that is unknown, already used, or at least auth_code_lifetime old. A code
        // made at second 1000 is refused at 1300 (1000 <= 1000) and still accepted at 1299.
        if (!row || !row->is_null(4) || row->integer(3) <= now_seconds() - auth_code_lifetime) {
          problem = "flow_state";
          return;
        }
        if (!verifier_matches(verifier, row->text(1), row->text(2))) {
          problem = "verifier";
          return;
        }
        // The code is marked used only after the verifier matches, so a wrong verifier leaves it
        // usable until it expires.
        services.store.exec("UPDATE auth_codes SET used_at = ? WHERE code = ?", {now_seconds(), code});
        user_id = row->text(0);
      });
      if (problem == "flow_state") {
        gotrue_error(response, 404, "flow_state_not_found",
                     "invalid flow state, no valid flow state found (the code is unknown, used or expired)");
      } else if (problem == "verifier") {
        gotrue_error(response, 403, "bad_code_verifier",
                     "code challenge does not match previously saved code verifier");
      } else {
        // Reached only when the transaction found no problem, which is also the only path that
        // sets user_id.
        const auto row = services.store.one("SELECT id, email FROM users WHERE id = ?", {user_id});
        reply_json(response, 200, open_session(services, {row->text(0), row->text(1)}));
      }
      return;
    }
    // Refresh tokens rotate: the presented one is marked used, and a new one is stored for the
    // same session. A token whose session has ended reads as not found, and that is checked before
    // reuse.
    if (grant == "refresh_token") {
      const std::string token = body->value("refresh_token", "");
      std::string problem;
      std::string fresh;
      std::optional<Row> owner;
      services.store.transaction([&] {
        const auto row = services.store.one(
            "SELECT r.session_id, r.used_at, s.ended_at, s.user_id, u.email FROM refresh_tokens r "
            "JOIN sessions s ON s.id = r.session_id JOIN users u ON u.id = s.user_id WHERE r.token = ?",
            {token});
        if (!row || !row->is_null(2)) {
          problem = "not_found";
          return;
        }
        if (!row->is_null(1)) {
          problem = "used";
          return;
        }
        fresh = random_text(40);
        services.store.exec("UPDATE refresh_tokens SET used_at = ? WHERE token = ?", {now_seconds(), token});
        services.store.exec("INSERT INTO refresh_tokens (token, session_id, created_at) VALUES (?, ?, ?)",
                            {fresh, row->text(0), now_seconds()});
        owner = row;
      });
      if (problem == "not_found") {
        gotrue_error(response, 400, "refresh_token_not_found",
                     "Invalid Refresh Token: Refresh Token Not Found");
        return;
      }
      if (problem == "used") {
        gotrue_error(response, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        return;
      }
      const Account account{owner->text(3), owner->text(4)};
      const std::int64_t now = now_seconds();
      // The new access token is issued for the session the refresh token belongs to (column 0).
      // expires_at is computed from the same `now` as the token.
      reply_json(response, 200,
                 {{"access_token", services.tokens.issue(account, owner->text(0), now)},
                  {"token_type", "bearer"},
                  {"expires_in", services.tokens.lifetime()},
                  {"expires_at", now + services.tokens.lifetime()},
                  {"refresh_token", fresh},
                  {"user", user_json(services, account.id)}});
      return;
    }
    gotrue_error(response, 400, "validation_failed", "unsupported_grant_type: use pkce or refresh_token");
  });

  server.Post("/auth/v1/logout", [&services](const httplib::Request& request, httplib::Response& response) {
    if (!key_accepted(services, request, response)) return;
    const auto claims = services.tokens.claims_of(request);
    if (!claims) {
      gotrue_error(response, 401, "bad_jwt", "invalid JWT: the token is missing, expired or signed out");
      return;
    }
    // Without a scope parameter, every session of the account ends. "local" ends only the session
    // of the presented token, and "others" ends all but that one. Sessions already ended keep
    // their ended_at.
    const std::string scope = request.has_param("scope") ? request.get_param_value("scope") : "global";
    const std::int64_t now = now_seconds();
    if (scope == "local") {
      services.store.exec("UPDATE sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL",
                          {now, claims->session_id});
    } else if (scope == "others") {
      services.store.exec(
          "UPDATE sessions SET ended_at = ? WHERE user_id = ? AND id <> ? AND ended_at IS NULL",
          {now, claims->account.id, claims->session_id});
    } else if (scope == "global") {
      services.store.exec("UPDATE sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL",
                          {now, claims->account.id});
    } else {
      gotrue_error(response, 400, "validation_failed", "scope must be global, local or others");
      return;
    }
    response.status = 204;
  });

  server.Get("/auth/v1/user", [&services](const httplib::Request& request, httplib::Response& response) {
    if (!key_accepted(services, request, response)) return;
    const auto account = services.tokens.account_of(request);
    if (!account) {
      gotrue_error(response, 401, "bad_jwt", "invalid JWT: the token is missing, expired or signed out");
      return;
    }
    reply_json(response, 200, user_json(services, account->id));
  });
}

}  // namespace

// Hands the table definitions to the store under the name "account" before adding any route that
// uses those tables; auth_codes references the users table.
void add_account_service(httplib::Server& server, Services& services) {
  services.store.migrate(
      "account",
      {
          "CREATE TABLE oauth_requests (id TEXT PRIMARY KEY, provider TEXT NOT NULL, redirect_to TEXT NOT "
          "NULL, "
          "challenge TEXT NOT NULL, method TEXT NOT NULL, created_at INTEGER NOT NULL, used_at INTEGER)",
          "CREATE TABLE auth_codes (code TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), "
          "challenge TEXT NOT NULL, method TEXT NOT NULL, provider TEXT NOT NULL, created_at INTEGER NOT "
          "NULL, "
          "used_at INTEGER)",
          "CREATE TABLE email_otps (id INTEGER PRIMARY KEY, email TEXT NOT NULL COLLATE NOCASE, code TEXT "
          "NOT NULL, "
          "link_token TEXT NOT NULL UNIQUE, challenge TEXT NOT NULL, method TEXT NOT NULL, redirect_to TEXT "
          "NOT NULL, "
          "created_at INTEGER NOT NULL, used_at INTEGER)",
          "CREATE TABLE outbox (id INTEGER PRIMARY KEY, to_address TEXT NOT NULL, subject TEXT NOT NULL, "
          "body TEXT NOT NULL, link TEXT NOT NULL, code TEXT NOT NULL, created_at INTEGER NOT NULL)",
      });
  add_oauth(server, services);
  add_email(server, services);
  add_sessions(server, services);

  // Test control: a real session for an e-mail address without the round trip through the outbox.
  server.Post("/standin/session", [&services](const httplib::Request& request, httplib::Response& response) {
    // Takes no API key. A body that is not an object or has no valid e-mail gets a 400 through
    // reply_error, not in the gotrue_error shape.
    const auto body = json_body(request, response);
    if (!body) return;
    const std::string email = body->is_object() ? body->value("email", "") : "";
    if (!valid_email(email)) {
      reply_error(response, 400, "Give the e-mail address of the account: {\"email\": \"…\"}.");
      return;
    }
    reply_json(response, 200, open_session(services, user_for_email(services, email)));
  });
}

}  // namespace hosted
