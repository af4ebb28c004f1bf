/*
 * Runs the "api" migrations on the store, then registers every API route over those services.
 */
#include "api/hosted_api.hpp"

#include "api/routes.hpp"
#include "api/schema.hpp"

namespace hosted {

void add_hosted_api(httplib::Server& server, Services& services) {
  services.store.migrate("api", api::api_migrations());
  api::add_api_routes(server, api::ApiContext(services));
}

}  // namespace hosted
