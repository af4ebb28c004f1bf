#pragma once

#include "files/project_folders.hpp"
#include "http/router.hpp"

namespace tessary::agent::project_routes {

// What a project shows and plays, each reaching the project's files only through PathGuard:
//
//   GET    /projects/{id}/raw?path=                   → the file's bytes, typed by its name
//   GET    /projects/{id}/assets                      → {assets: [{path, kind, bytes, what?}], folders}
//   POST   /projects/{id}/assets    {path}            → {path, kind, bytes}
//   GET    /projects/{id}/worlds                      → {worlds: [{name, own, bytes, collider, prompt?}],
//                                                        maxBytes, types}
//   POST   /projects/{id}/worlds    {file, yUp}       → {name, path}
//   DELETE /projects/{id}/worlds/{name}               → {removed}
//   GET    /projects/{id}/captures                    → {captures: [{name, at, bytes}]}
//   POST   /projects/{id}/captures  {jpeg}            → {name, at, bytes}
//   GET    /projects/{id}/captures/{name}             → JPEG bytes
//   DELETE /projects/{id}/captures/{name}             → {removed}
//   GET    /projects/{id}/cover                       → PNG bytes
//   POST   /projects/{id}/cover     {png}             → {ok}
//
// `projects` must outlive the router.
void add_media_routes(Router& router, const ProjectFolders& projects);

}  // namespace tessary::agent::project_routes
