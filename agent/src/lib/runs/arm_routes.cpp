/*
 * Maps the fan-out and arm routes onto Arms, passing the project {id} and the {armId} through
 * unchanged. Arms does the checking and the lookups, so each route here only reads the body and
 * shapes the reply.
 */
#include "runs/arm_routes.hpp"

#include "http/api.hpp"
#include "http/json_body.hpp"

namespace tessary::agent::runs {

void add_arm_routes(Router& router, Arms& arms) {
  router.post("/projects/{id}/fanout", [&arms](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    reply_json(res, arms.fan_out(req.param("id"), body.json()));
  });

  router.get("/projects/{id}/arms", [&arms](const RouteRequest& req, HttpResponse& res) {
    reply_json(res, arms.list(req.param("id")));
  });

  router.post("/projects/{id}/arms/{armId}/adopt", [&arms](const RouteRequest& req, HttpResponse& res) {
    reply_json(res, arms.adopt(req.param("id"), req.param("armId")));
  });

  router.del("/projects/{id}/arms/{armId}", [&arms](const RouteRequest& req, HttpResponse& res) {
    arms.discard(req.param("id"), req.param("armId"));
    // discard returns nothing, so success is always {ok: true}.
    reply_json(res, Json{{"ok", true}});
  });
}

}  // namespace tessary::agent::runs
