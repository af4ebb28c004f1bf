#pragma once

// What the routes that work inside one project share.

#include <string>

#include "files/path_guard.hpp"
#include "files/project_folders.hpp"
#include "http/router.hpp"

namespace tessary::agent::project_routes {

// The guard over the files of the project named by the route's {id}.
PathGuard project_of(const ProjectFolders& projects, const RouteRequest& request);

// A query parameter that the operation needs; Error invalid when it is absent.
std::string required_query(const RouteRequest& request, const std::string& name);

// Answers with the bytes of an opened file, read as they are sent.
void reply_file(HttpResponse& response, OpenedFile file, const std::string& content_type);

}  // namespace tessary::agent::project_routes
