/*
 * Registers three HTTP routes on a project's version history: list recent versions, list the
 * changes made in one version, and restore a version. Each handler first resolves the project into
 * a PathGuard through project_of. It then passes that guard's real root to the history functions
 * and sends the result as JSON through reply_json. The handlers capture `projects` by reference,
 * so the ProjectFolders must outlive the router.
 */
#include <charconv>

#include "files/file_routes.hpp"
#include "files/history.hpp"
#include "files/project_scope.hpp"
#include "http/api.hpp"

namespace tessary::agent::project_routes {
namespace {

// Reads the optional "limit" query value; when it is absent, kDefaultHistoryLimit is used.
// from_chars must consume the whole text and the value must lie in 1..kMaxHistoryLimit. For
// example, "10x" stops parsing at 'x', so end is short of the text's end and the value is refused.
// "0" fails the range check. "-3" fails because an unsigned parse takes no sign, and a value too
// big for size_t reports an error code.
std::size_t history_limit(const RouteRequest& request) {
  const auto text = request.query("limit");
  if (!text) return kDefaultHistoryLimit;
  std::size_t limit = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
  if (error != std::errc() || end != text->data() + text->size() || limit < 1 || limit > kMaxHistoryLimit) {
    throw Error(ErrorKind::invalid,
                "\"limit\" must be a whole number from 1 to " + std::to_string(kMaxHistoryLimit) + ".");
  }
  return limit;
}

}  // namespace

void add_history_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/history", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    const std::size_t limit = history_limit(request);
    Json versions = Json::array();
    for (const Version& version : list_versions(project.root(), limit)) {
      Json entry{
          {"sha", version.sha}, {"message", version.message}, {"at", version.at}, {"files", version.files}};
      // "engine" appears in an entry only when the version has one; otherwise the key is absent
      // rather than null.
      if (version.engine) entry["engine"] = *version.engine;
      versions.push_back(std::move(entry));
    }
    reply_json(response, versions);
  });

  router.get("/projects/{id}/history/{version}",
             [&projects](const RouteRequest& request, HttpResponse& response) {
               const PathGuard project = project_of(projects, request);
               Json changes = Json::array();
               for (const VersionChange& change : version_changes(project.root(), request.param("version"))) {
                 changes.push_back(Json{{"kind", change.kind}, {"path", change.path}});
               }
               reply_json(response, changes);
             });

  router.post("/projects/{id}/history/{version}/restore",
              [&projects](const RouteRequest& request, HttpResponse& response) {
                const PathGuard project = project_of(projects, request);
                const RestoreOutcome outcome = restore_version(project.root(), request.param("version"));
                Json reply{{"changed", outcome.changed}};
                // "sha" is sent only when the restore changed something, so a no-op restore
                // replies with just {"changed": false}.
                if (outcome.changed) reply["sha"] = outcome.sha;
                reply_json(response, reply);
              });
}

}  // namespace tessary::agent::project_routes
