#pragma once

#include "files/project_folders.hpp"
#include "http/router.hpp"
#include "service/service.hpp"

namespace tessary::agent {

// The operations on what is inside a project, each reaching the project's files only through PathGuard:
//
//   GET    /projects/{id}/files                       → ["src/App.jsx", …]
//   GET    /projects/{id}/file?path=                  → {path, content}
//   PUT    /projects/{id}/file      {path, content}   → {path, bytes}
//   GET    /projects/{id}/raw?path=                   → the file's bytes
//   GET    /projects/{id}/history?limit=              → [{sha, message, at, files, engine?}, …]
//   GET    /projects/{id}/history/{version}           → [{kind, path}, …]
//   POST   /projects/{id}/history/{version}/restore   → {changed, sha?}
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
//   GET    /projects/{id}/skills                      → [{name, description, source, enabled, offInSettings}]
//   PUT    /projects/{id}/skills/{name}  {enabled}    → the skill
//   GET    /memory?projectId=                         → {user: [items], project?: [items]}
//   POST   /memory?projectId=       the item          → {item, user, project?}
//   POST   /memory/consolidate?projectId=             → {user: {active, superseded}, project?: {…}}
//   PATCH  /memory/{scope}/{itemId}?projectId=        → {item}
//   DELETE /memory/{scope}/{itemId}?projectId=        → {forgotten}
//
// `projects` and `service` must outlive the router.
void add_project_file_routes(Router& router, const ProjectFolders& projects, const Service& service);

}  // namespace tessary::agent
