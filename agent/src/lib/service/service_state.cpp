/*
 * Builds the service's long-lived parts in declaration order and wires each one to parts declared
 * before it. The error reports ask the telemetry switch whether to keep anything. The project
 * store reads the places setting. Two removal watchers stop a deleted project's preview server,
 * LAN share and adb connection. The run engine and the arms both reach projects through lookups
 * made from the store.
 */
#include "service/service_state.hpp"

#include <unistd.h>

#include <cstdlib>

#include "agent/run_engine.hpp"
#include "runs/run_routes.hpp"

namespace tessary::agent {
namespace {

// `preview` outlives the runs: the service's state declares it before them.
native::NativeOptions native_options(const Service& service) {
  // Tool places come from the start options, and the native engine's working files go under
  // state_dir/native.
  native::NativeOptions options{service.toolchains, service.state_dir / "native", service.native_time_limit};
  if (options.places.home.empty()) options.places.home = service.home_dir;
  // An unset PATH falls back to "/usr/bin:/bin", so engines started by the native preview still
  // get a search path.
  if (options.places.path.empty()) {
    const char* path = std::getenv("PATH");
    options.places.path = path != nullptr ? path : "/usr/bin:/bin";
  }
  return options;
}

runs::Engine engine_of(const Service& service, preview::PreviewSource& preview) {
  // The settings are copied into the returned callable once. `preview` is kept only as a pointer,
  // so the callable is valid only while that object lives, which here is the state's
  // `scene_preview`.
  return [settings = runs::EngineSettings{.chatgpt_backend = service.chatgpt.backend,
                                          .hosted_url = service.hosted_url,
                                          .preview = &preview,
                                          .scene_limits = {}}](
             const runs::RunRequest& request, const runs::RunProject& project, runs::RunChannel& channel) {
    return runs::run_engine(request, project, channel, settings);
  };
}

}  // namespace

// Members are initialised in their declaration order, not the order written here. Each initialiser
// may therefore use only members declared above it, for example `places` in `projects` and `runs`
// in `arms`.
ServiceState::ServiceState(const Service& service, Installer::Command installer)
    : telemetry(service.state_dir / "telemetry.json"),
      errors(service.state_dir / "error-reports.json", service.version, service.home_dir,
             [this] { return telemetry.on(); }),
      places(service.state_dir / "places.json", service.home_dir, service.projects_root),
      projects(places, ProjectStore::Options{service.templates_dir, project_program_environment(::environ),
                                             std::move(installer)}),
      components(
          Components::Options{service.state_dir / "components.json", project_program_environment(::environ)}),
      previews(PreviewServers::Options{project_program_environment(::environ)}),
      previews_of_removed(projects.watch_removals([this](const std::string& id) { previews.stop(id); })),
      lan_sharing(LanSharing::Options{service.state_dir / "headset",
                                      [this](const std::string& id) { return previews.port(id); }}),
      adb(project_program_environment(::environ), service.toolchains.adb),
      headsets_of_removed(projects.watch_removals([this](const std::string& id) {
        // A removed project's LAN share stops and its adb connection closes.
        lan_sharing.stop(id);
        adb.close(id);
      })),
      scene_preview(previews, components),
      native(projects, native_options(service)),
      runs(runs::RunManager::Options{service.state_dir / "runs", service.state_dir, runs::lookup_in(projects),
                                     engine_of(service, scene_preview), runs::installs_of(projects)}),
      chatgpt(service.state_dir, service.chatgpt),
      hosted_agent(service.hosted_url),
      arms(runs::Arms::Options{service.state_dir / "arms", runs, runs::lookup_in(projects),
                               runs::installs_of(projects)}) {}

}  // namespace tessary::agent
