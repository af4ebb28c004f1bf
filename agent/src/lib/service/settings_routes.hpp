#pragma once

#include "http/router.hpp"
#include "service/service.hpp"

namespace tessary::agent {

class ServiceState;

// The service's own settings and reports:
//
//   PUT  /telemetry    {on}                     → {on}
//   POST /errors/take                           → {reports: [ErrorReport, …]}, each taken once
//   GET  /places                                → {projectsRoot, default, fromEnv}
//   PUT  /places       {projectsRoot, move}     → {projectsRoot, default, fromEnv}
void add_settings_routes(Router& router, const Service& service, ServiceState& state);

}  // namespace tessary::agent
