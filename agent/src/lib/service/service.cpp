#include "service/service.hpp"

#include <spdlog/spdlog.h>

#include "files/file_routes.hpp"
#include "files/project_tree.hpp"
#include "http/unavailable_routes.hpp"
#include "models/model_settings.hpp"
#include "projects/projects_routes.hpp"
#include "runs/run_routes.hpp"
#include "service/health_routes.hpp"
#include "service/service_state.hpp"
#include "service/settings_routes.hpp"

namespace tessary::agent {

Router build_router(const Service& service, ServiceState& state) {
  // Nothing is written yet: what a write cut short by a crash left in the projects can go.
  if (const auto swept = sweep_write_temporaries(state.projects.root()); swept > 0) {
    spdlog::info("removed {} temporary files of interrupted writes", swept);
  }
  Router router;
  add_health_routes(router, service);
  add_project_routes(router, state);
  add_settings_routes(router, service, state);
  add_project_file_routes(router, state.projects, service);
  runs::add_model_settings_routes(router, service);
  runs::add_run_routes(router, state.runs);
  // Last: whatever no group serves says it is not available yet.
  add_unavailable_routes(router);
  return router;
}

}  // namespace tessary::agent
