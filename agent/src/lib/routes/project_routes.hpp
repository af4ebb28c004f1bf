#pragma once

// The groups that make up add_project_file_routes, and what they share.

#include <string>

#include "path_guard.hpp"
#include "project_folders.hpp"
#include "router.hpp"
#include "service.hpp"

namespace tessary::agent::project_routes {

// The guard over the files of the project named by the route's {id}.
PathGuard project_of(const ProjectFolders& projects, const RouteRequest& request);

// A query parameter that the operation needs; Error invalid when it is absent.
std::string required_query(const RouteRequest& request, const std::string& name);

// Answers with the bytes of an opened file, read as they are sent.
void reply_file(HttpResponse& response, OpenedFile file, const std::string& content_type);

void add_file_routes(Router& router, const ProjectFolders& projects);
void add_history_routes(Router& router, const ProjectFolders& projects);
void add_media_routes(Router& router, const ProjectFolders& projects);
void add_skill_routes(Router& router, const ProjectFolders& projects);
void add_memory_routes(Router& router, const ProjectFolders& projects, const Service& service);

}  // namespace tessary::agent::project_routes
