/*
 * Registers the project routes, each a short lambda that hands the path's {id} or the JSON body to
 * the ProjectStore and answers with what the store returns as JSON. The lambdas capture the store
 * by reference and keep no state of their own. A bad request fails by throwing Error instead of
 * writing a reply.
 */
#include "projects/projects_routes.hpp"

#include "http/api.hpp"
#include "http/json_body.hpp"

namespace tessary::agent {

void add_project_routes(Router& router, ProjectStore& projects) {
  router.get("/projects",
             [&projects](const RouteRequest&, HttpResponse& res) { reply_json(res, projects.list()); });

  router.get("/projects/{id}", [&projects](const RouteRequest& req, HttpResponse& res) {
    reply_json(res, projects.get(req.param("id")));
  });

  router.post("/projects", [&projects](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // A missing name becomes the empty string and goes to the store unchecked; only the template
    // is checked here.
    const std::string name = body.text("name").value_or("");
    const auto template_id = body.text("template");
    // An absent template and an empty one are refused alike, before the store is asked to create
    // anything.
    if (!template_id || template_id->empty())
      throw Error(ErrorKind::invalid, "Choose a template for the new project.");
    reply_json(res, projects.create(name, *template_id), 201);
  });

  router.del("/projects/{id}", [&projects](const RouteRequest& req, HttpResponse& res) {
    projects.remove(req.param("id"));
    // remove returns nothing, so success is always {ok: true}; any failure has to be thrown by
    // remove.
    reply_json(res, Json{{"ok", true}});
  });

  router.post("/projects/{id}/install", [&projects](const RouteRequest& req, HttpResponse& res) {
    reply_json(res, projects.reinstall(req.param("id")));
  });
}

}  // namespace tessary::agent
