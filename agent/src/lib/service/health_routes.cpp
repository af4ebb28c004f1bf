/*
 * Registers GET /health, answering with version and installation id; the handler captures
 * `service` by reference.
 */
#include "service/health_routes.hpp"

#include "http/api.hpp"

namespace tessary::agent {

void add_health_routes(Router& router, const Service& service) {
  router.get("/health", [&service](const RouteRequest&, HttpResponse& res) {
    reply_json(res, Json{{"ok", true}, {"version", service.version}, {"install", service.install_id}});
  });
}

}  // namespace tessary::agent
