/*
 * Builds the agent's single request router from the long-lived parts. Before any route exists, it
 * sweeps the projects folder for temporary files left by writes that a crash cut short; this runs
 * once per router, before any handler could start a new write. Each area then registers its routes
 * against only the pieces of `service` and `state` it needs. The catch-all for operations nobody
 * serves is added last. Handlers keep references into both arguments.
 */
#include "service/service_routes.hpp"

#include <spdlog/spdlog.h>

#include "agent/system_one_routes.hpp"
#include "files/file_routes.hpp"
#include "files/project_tree.hpp"
#include "headset/headset_routes.hpp"
#include "http/unavailable_routes.hpp"
#include "media/media_routes.hpp"
#include "memory/memory_routes.hpp"
#include "models/account_signin.hpp"
#include "models/chatgpt_signin.hpp"
#include "models/hosted_agent.hpp"
#include "models/model_settings.hpp"
#include "native/native_routes.hpp"
#include "preview/check_routes.hpp"
#include "preview/preview_routes.hpp"
#include "projects/projects_routes.hpp"
#include "projects/skill_routes.hpp"
#include "runs/arm_routes.hpp"
#include "runs/run_routes.hpp"
#include "service/health_routes.hpp"
#include "service/settings_routes.hpp"

namespace tessary::agent {

Router build_router(const Service& service, ServiceState& state) {
  // Nothing is written yet: what a write cut short by a crash left in the projects can go.
  if (const auto swept = sweep_write_temporaries(state.projects.root()); swept > 0) {
    spdlog::info("removed {} temporary files of interrupted writes", swept);
  }
  Router router;
  add_health_routes(router, service);
  add_project_routes(router, state.projects);
  // Settings get a bundle of references plus a copy of the home folder, which is used to expand
  // folder choices that start with "~".
  add_settings_routes(router,
                      {state.telemetry, state.errors, state.places, state.projects, service.home_dir});
  project_routes::add_file_routes(router, state.projects);
  project_routes::add_history_routes(router, state.projects);
  project_routes::add_media_routes(router, state.projects);
  project_routes::add_skill_routes(router, state.projects);
  project_routes::add_memory_routes(router, state.projects, service.state_dir, service.version);
  // Preview and headset routes are handed the same `previews`, so both act on one set of
  // development servers per project.
  add_preview_routes(router, {state.projects, state.previews, state.components, service.templates_dir});
  add_headset_routes(router, {state.projects, state.previews, state.lan_sharing, state.adb});
  native::add_native_routes(router, state.native);
  runs::add_model_settings_routes(router, service.state_dir);
  runs::add_run_routes(router, state.runs);
  // Scene checks go through the same run manager as ordinary runs.
  preview::add_check_routes(router, state.runs);
  runs::add_arm_routes(router, state.arms);
  runs::add_chatgpt_signin_routes(router, state.chatgpt);
  runs::add_account_signin_routes(router, state.account_signin);
  // Hosted agent routes use the state's object, while the System One routes get only the hosted
  // address string.
  runs::add_hosted_agent_routes(router, state.hosted_agent);
  runs::add_system_one_routes(router, service.hosted_url);
  // Last: whatever no area serves says it is not available yet.
  add_unavailable_routes(router);
  return router;
}

}  // namespace tessary::agent
