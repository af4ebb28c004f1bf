/*
 * Registers the routes for service-wide settings: the telemetry switch, handing over collected
 * error reports, and the places, including the folder that holds projects. Every route reads or
 * changes the shared ServiceState, and PUT /places also needs the Service's home folder.
 */
#include "routes/settings.hpp"

#include "api.hpp"
#include "json_body.hpp"
#include "service_state.hpp"

namespace tessary::agent {

void add_settings_routes(Router& router, const Service& service, ServiceState& state) {
  router.put("/telemetry", [&state](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // A missing or non-boolean "on" is refused, so telemetry only changes on an explicit true or
    // false.
    const auto on = body.flag("on");
    if (!on)
      throw Error(ErrorKind::invalid, "Say whether telemetry is on: {\"on\": true} or {\"on\": false}.");
    state.telemetry.set(*on);
    reply_json(res, Json{{"on", *on}});
  });

  router.post("/errors/take", [&state](const RouteRequest&, HttpResponse& res) {
    reply_json(res, Json{{"reports", state.errors.take()}});
  });

  router.get("/places", [&state](const RouteRequest&, HttpResponse& res) {
    Places places = state.places.current();
    // The reply takes its projects root from the project store, so it shows the root that is
    // actually in use.
    places.projects_root = state.projects.root();
    reply_json(res, places.to_json());
  });

  router.put("/places", [&service, &state](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // The key must be present, but its value may be null: body.text gives nothing for null, so
    // root stays empty and the default folder is chosen.
    if (!body.json().contains("projectsRoot")) {
      throw Error(ErrorKind::invalid,
                  "Say which folder to use: \"projectsRoot\" is a full path, or null for the default.");
    }
    std::optional<std::filesystem::path> root;
    if (const auto text = body.text("projectsRoot")) root = read_folder_choice(*text, service.home_dir);
    // Moving the existing projects only happens when "move" is true; leaving it out means false.
    state.projects.change_root(root, body.flag("move").value_or(false));
    // The reply is the places as ServiceState holds them after the change.
    reply_json(res, state.places.current().to_json());
  });
}

}  // namespace tessary::agent
