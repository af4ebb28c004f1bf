// The areas of the stand-in; main() adds each one's routes to the one server.
#pragma once

#include <httplib.h>

#include "services.hpp"

namespace hosted {

// Lets the web view's page call every route: answers preflights and adds the CORS headers to every reply.
void add_cors(httplib::Server& server);
// The account service under /auth/v1, its consent page and outbox, and the test controls under /standin.
void add_account_service(httplib::Server& server, Services& services);
// The analytics collector (PostHog's capture routes) and its pages.
void add_analytics(httplib::Server& server, Services& services);
// The hosted agent under /api/agent and the Credits.
void add_hosted_agent(httplib::Server& server, Services& services);
// Fast mode's helpers under /api/fast: edit placement, code search and output shortening.
void add_fast(httplib::Server& server, Services& services);

}  // namespace hosted
