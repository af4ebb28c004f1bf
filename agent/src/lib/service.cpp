/*
 * Builds the service's router by adding the health routes for the given Service.
 */
#include "service.hpp"

#include "routes/health.hpp"

namespace tessary::agent {

Router build_router(const Service& service) {
  Router router;
  add_health_routes(router, service);
  return router;
}

}  // namespace tessary::agent
