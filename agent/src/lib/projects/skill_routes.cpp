/*
 * Lists a project's skills and switches one on or off. Both routes first turn the route's {id}
 * into a guard over that project's folder, then go through the project_skills functions. Both
 * answer through skill_json, so a listed skill and a changed one have the same JSON shape.
 */
#include "projects/skill_routes.hpp"

#include "files/project_scope.hpp"
#include "http/api.hpp"
#include "http/json_body.hpp"
#include "projects/project_skills.hpp"

namespace tessary::agent::project_routes {
namespace {

Json skill_json(const ProjectSkill& skill) {
  // Field names become the camel-case keys of the API: off_in_settings is sent as offInSettings.
  return Json{{"name", skill.name},
              {"description", skill.description},
              {"source", skill.source},
              {"enabled", skill.enabled},
              {"offInSettings", skill.off_in_settings}};
}

}  // namespace

void add_skill_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/skills", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    Json skills = Json::array();
    for (const ProjectSkill& skill : project_skills(project)) skills.push_back(skill_json(skill));
    reply_json(response, skills);
  });

  router.put(
      "/projects/{id}/skills/{name}", [&projects](const RouteRequest& request, HttpResponse& response) {
        const PathGuard project = project_of(projects, request);
        const JsonBody body(request.http);
        const auto enabled = body.flag("enabled");
        // Only a missing flag is refused; false is a valid value and switches the skill off.
        if (!enabled) throw Error(ErrorKind::invalid, "The request is missing \"enabled\".");
        // The reply is the skill as enable_project_skill returns it after the change, not the flag
        // that was sent.
        reply_json(response, skill_json(enable_project_skill(project, request.param("name"), *enabled)));
      });
}

}  // namespace tessary::agent::project_routes
