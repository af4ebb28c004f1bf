#include "areas.hpp"

namespace hosted {

void add_cors(httplib::Server& server) {
  // The page runs in the web view under its own origin; the stand-in serves only 127.0.0.1, so it lets any
  // origin that asks read its replies, like the hosted services allow the app's origin.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    if (!origin.empty()) response.set_header("Vary", "Origin");
    response.set_header("Access-Control-Expose-Headers", "content-type, x-total-count");
    if (request.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 204;
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    response.set_header(
        "Access-Control-Allow-Headers",
        "authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-timezone");
    response.set_header("Access-Control-Max-Age", "600");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace hosted
