#pragma once

// The hosted API's routes, one function per area. `add_api_routes` adds them all, together with the
// test-control routes under /standin/ that let tests seed apps, tell the DNS check its answers and read what
// clients sent. The routes keep copies of the context, whose services must outlive the server.

#include <httplib.h>

#include "api_http.hpp"

namespace hosted::api {

void add_team_routes(httplib::Server& server, const ApiContext& context);
void add_report_routes(httplib::Server& server, const ApiContext& context);
void add_profile_routes(httplib::Server& server, const ApiContext& context);
void add_app_routes(httplib::Server& server, const ApiContext& context);
void add_connect_routes(httplib::Server& server, const ApiContext& context);
void add_community_routes(httplib::Server& server, const ApiContext& context);
void add_site_pages(httplib::Server& server, const ApiContext& context);
void add_world_routes(httplib::Server& server, const ApiContext& context);

inline void add_api_routes(httplib::Server& server, const ApiContext& context) {
  add_team_routes(server, context);
  add_report_routes(server, context);
  add_profile_routes(server, context);
  add_app_routes(server, context);
  add_connect_routes(server, context);
  add_community_routes(server, context);
  add_site_pages(server, context);
  add_world_routes(server, context);
}

}  // namespace hosted::api
