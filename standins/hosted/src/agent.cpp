#include "areas.hpp"
#include "replies.hpp"

namespace hosted {

void add_hosted_agent(httplib::Server& server, Services& services) {
  server.Get("/api/credits", [&services](const httplib::Request& request, httplib::Response& response) {
    const auto account = signed_in(services, request, response);
    if (!account) return;
    const auto row = services.store.one("SELECT credits FROM users WHERE id = ?", {account->id});
    reply_json(response, 200, {{"credits", row ? row->integer(0) : 0}});
  });
}

}  // namespace hosted
