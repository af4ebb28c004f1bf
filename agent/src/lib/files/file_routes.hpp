#pragma once

#include "files/project_folders.hpp"
#include "http/router.hpp"

namespace tessary::agent::project_routes {

// The files of a project and their versions, each reaching the project's files only through PathGuard:
//
//   GET    /projects/{id}/files                       → ["src/App.jsx", …]
//   GET    /projects/{id}/file?path=                  → {path, content}
//   PUT    /projects/{id}/file      {path, content}   → {path, bytes}
//   GET    /projects/{id}/history?limit=              → [{sha, message, at, files, engine?}, …]
//   GET    /projects/{id}/history/{version}           → [{kind, path}, …]
//   POST   /projects/{id}/history/{version}/restore   → {changed, sha?}
//
// `projects` must outlive the router.
void add_file_routes(Router& router, const ProjectFolders& projects);
void add_history_routes(Router& router, const ProjectFolders& projects);

}  // namespace tessary::agent::project_routes
