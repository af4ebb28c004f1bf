#pragma once

#include "http/router.hpp"
#include "projects/project_store.hpp"

namespace tessary::agent {

// The projects on this computer:
//
//   GET    /projects                       → [project, …] newest first
//   GET    /projects/{id}                  → project
//   POST   /projects          {name, template}  → project (201)
//   DELETE /projects/{id}                  → {ok: true}
//   POST   /projects/{id}/install          → project (install "pending")
//
// project: {id, name, template, install: "pending"|"running"|"done"|"failed", installError (only when
// failed), createdAt (ms since the epoch), path (its folder), and cloud, github, published once they exist}.
// `projects` must outlive the router.
void add_project_routes(Router& router, ProjectStore& projects);

}  // namespace tessary::agent
