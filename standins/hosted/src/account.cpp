#include "areas.hpp"
#include "ids.hpp"
#include "replies.hpp"

namespace hosted {

void add_account_service(httplib::Server& server, Services& services) {
  // Test control: a real session for an e-mail address without the round trip through the outbox.
  server.Post("/standin/session", [&services](const httplib::Request& request, httplib::Response& response) {
    const auto body = json_body(request, response);
    if (!body) return;
    const std::string email = body->is_object() ? body->value("email", "") : "";
    if (email.find('@') == std::string::npos) {
      reply_error(response, 400, "Give the e-mail address of the account: {\"email\": \"…\"}.");
      return;
    }
    reply_json(response, 200, open_session(services, user_for_email(services, email)));
  });
}

}  // namespace hosted
