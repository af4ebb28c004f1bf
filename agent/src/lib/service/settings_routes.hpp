#pragma once

#include <filesystem>

#include "http/router.hpp"
#include "projects/places.hpp"
#include "projects/project_store.hpp"
#include "service/error_reports.hpp"

namespace tessary::agent {

// The service's own settings and reports:
//
//   PUT  /telemetry    {on}                     → {on}
//   POST /errors/take                           → {reports: [ErrorReport, …]}, each taken once
//   GET  /places                                → {projectsRoot, default, fromEnv}
//   PUT  /places       {projectsRoot, move}     → {projectsRoot, default, fromEnv}
//
// The parts must outlive the router.
struct SettingsParts {
  TelemetrySwitch& telemetry;
  ErrorReports& errors;
  PlacesSetting& places;
  ProjectStore& projects;
  std::filesystem::path home_dir;  // where a folder choice starting with "~" begins
};
void add_settings_routes(Router& router, SettingsParts parts);

}  // namespace tessary::agent
