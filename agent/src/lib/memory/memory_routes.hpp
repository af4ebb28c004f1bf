#pragma once

#include <filesystem>
#include <string>

#include "files/project_folders.hpp"
#include "http/router.hpp"

namespace tessary::agent::project_routes {

// What the agent remembers, the user's in `state_dir` and each project's in its own folder; `version`
// marks what this service wrote:
//
//   GET    /memory?projectId=                         → {user: [items], project?: [items]}
//   POST   /memory?projectId=       the item          → {item, user, project?}
//   POST   /memory/consolidate?projectId=             → {user: {active, superseded}, project?: {…}}
//   PATCH  /memory/{scope}/{itemId}?projectId=        → {item}
//   DELETE /memory/{scope}/{itemId}?projectId=        → {forgotten}
//
// `projects` must outlive the router.
void add_memory_routes(Router& router, const ProjectFolders& projects, std::filesystem::path state_dir,
                       std::string version);

}  // namespace tessary::agent::project_routes
