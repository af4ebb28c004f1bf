/*
 * Builds the service's stores from its state folder: telemetry; error reports that ask telemetry,
 * at report time, whether it is on; places; and projects that work through places.
 */
#include "service_state.hpp"

#include <unistd.h>

namespace tessary::agent {

ServiceState::ServiceState(const Service& service, Installer::Command installer)
    : telemetry(service.state_dir / "telemetry.json"),
      errors(service.state_dir / "error-reports.json", service.version, service.home_dir,
             [this] { return telemetry.on(); }),
      places(service.state_dir / "places.json", service.home_dir, service.projects_root),
      projects(places, ProjectStore::Options{service.templates_dir, project_program_environment(::environ),
                                             std::move(installer)}) {}

}  // namespace tessary::agent
