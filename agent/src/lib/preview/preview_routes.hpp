#pragma once

#include <filesystem>

#include "http/router.hpp"
#include "preview/components.hpp"
#include "preview/preview_servers.hpp"
#include "projects/project_store.hpp"

namespace tessary::agent {

struct PreviewRouteParts {
  ProjectStore& projects;
  PreviewServers& servers;
  Components& components;
  std::filesystem::path templates_dir;
};

// The live preview, its tools and the components that run and check projects:
//   POST   /projects/{id}/preview        → {url}: the development server's address, started when needed
//   DELETE /projects/{id}/preview        → {stopped}: whether a server ran
//   POST   /projects/{id}/preview-tools  → {updated}: the tool files brought up to date from the template
//   GET    /components                   → the components record
//   PUT    /components                   → the record after a partial settings change
//   POST   /components/browser/install   → always an error: no browser is downloaded on this platform
// The parts must outlive the router.
void add_preview_routes(Router& router, PreviewRouteParts parts);

}  // namespace tessary::agent
