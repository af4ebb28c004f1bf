/*
 * Registers the telemetry, error-report and places routes. Each handler copies `parts`, whose
 * references point into the service state, so those objects must outlive the router.
 */
#include "service/settings_routes.hpp"

#include "http/api.hpp"
#include "http/json_body.hpp"

namespace tessary::agent {

void add_settings_routes(Router& router, SettingsParts parts) {
  router.put("/telemetry", [parts](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // An absent "on" flag fails as invalid before anything changes.
    const auto on = body.flag("on");
    if (!on)
      throw Error(ErrorKind::invalid, "Say whether telemetry is on: {\"on\": true} or {\"on\": false}.");
    parts.telemetry.set(*on);
    reply_json(res, Json{{"on", *on}});
  });

  router.post("/errors/take", [parts](const RouteRequest&, HttpResponse& res) {
    // take() empties the store, so a second call returns only reports added since the first.
    reply_json(res, Json{{"reports", parts.errors.take()}});
  });

  router.get("/places", [parts](const RouteRequest&, HttpResponse& res) {
    Places places = parts.places.current();
    // The projects root in the answer is taken from the store rather than from the saved setting.
    places.projects_root = parts.projects.root();
    reply_json(res, places.to_json());
  });

  router.put("/places", [parts](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    if (!body.json().contains("projectsRoot")) {
      throw Error(ErrorKind::invalid,
                  "Say which folder to use: \"projectsRoot\" is a full path, or null for the default.");
    }
    std::optional<std::filesystem::path> root;
    // A null "projectsRoot" passes the key check but yields no text, so `root` stays empty and the
    // default folder is used. "move" defaults to false.
    if (const auto text = body.text("projectsRoot")) root = read_folder_choice(*text, parts.home_dir);
    parts.projects.change_root(root, body.flag("move").value_or(false));
    reply_json(res, parts.places.current().to_json());
  });
}

}  // namespace tessary::agent
