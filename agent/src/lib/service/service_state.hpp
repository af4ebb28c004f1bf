#pragma once

#include "preview/components.hpp"
#include "preview/preview_servers.hpp"
#include "projects/places.hpp"
#include "projects/project_store.hpp"
#include "runs/arms.hpp"
#include "runs/run_manager.hpp"
#include "service/error_reports.hpp"
#include "service/service.hpp"

namespace tessary::agent {

// The service's long-lived parts behind the routes, made once before the server starts and kept until it
// has stopped. Going away stops every installation and development server the service started.
class ServiceState {
 public:
  // `installer` replaces `npm install` (tests).
  explicit ServiceState(const Service& service, Installer::Command installer = Installer::npm_install());

  TelemetrySwitch telemetry;
  ErrorReports errors;
  PlacesSetting places;
  ProjectStore projects;
  runs::RunManager runs;  // gone before the projects, stopping its runs while their projects are still there
  runs::ChatGptSignIn chatgpt;
  Components components;
  PreviewServers previews;                    // gone before the projects: their development servers end first
  std::shared_ptr<void> previews_of_removed;  // a deleted project's server ends before its files go
  runs::Arms arms;                            // last: the first to go, before the runs it points to
};

}  // namespace tessary::agent
