#pragma once

#include "files/project_folders.hpp"
#include "http/router.hpp"

namespace tessary::agent::project_routes {

// The skills a project's agent may use:
//
//   GET    /projects/{id}/skills                      → [{name, description, source, enabled, offInSettings}]
//   PUT    /projects/{id}/skills/{name}  {enabled}    → the skill
//
// `projects` must outlive the router.
void add_skill_routes(Router& router, const ProjectFolders& projects);

}  // namespace tessary::agent::project_routes
