#include "service/service_state.hpp"

#include <unistd.h>

#include "agent/run_engine.hpp"
#include "runs/run_routes.hpp"

namespace tessary::agent {
namespace {

runs::Engine engine_of(const Service& service) {
  // The engine holds on to the preview source (`keep`): the settings only point at it.
  return [settings = runs::EngineSettings{.chatgpt_backend = service.chatgpt.backend,
                                          .preview = service.preview.get(),
                                          .scene_limits = {}},
          keep = service.preview](const runs::RunRequest& request, const runs::RunProject& project,
                                  runs::RunChannel& channel) {
    return runs::run_engine(request, project, channel, settings);
  };
}

}  // namespace

ServiceState::ServiceState(const Service& service, Installer::Command installer)
    : telemetry(service.state_dir / "telemetry.json"),
      errors(service.state_dir / "error-reports.json", service.version, service.home_dir,
             [this] { return telemetry.on(); }),
      places(service.state_dir / "places.json", service.home_dir, service.projects_root),
      projects(places, ProjectStore::Options{service.templates_dir, project_program_environment(::environ),
                                             std::move(installer)}),
      runs(runs::RunManager::Options{service.state_dir / "runs", service.state_dir, runs::lookup_in(projects),
                                     engine_of(service), runs::installs_of(projects)}),
      chatgpt(service.state_dir, service.chatgpt),
      arms(runs::Arms::Options{service.state_dir / "arms", runs, runs::lookup_in(projects),
                               runs::installs_of(projects)}) {}

}  // namespace tessary::agent
