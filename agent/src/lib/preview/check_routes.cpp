/*
 * Serves what a run's scene checks kept, over HTTP: one route returns an attempt's stored page
 * picture, the other makes that attempt's differing XR replays the fixtures' golden and records a
 * project version. Both find the run through RunManager and read the attempt from the path with
 * attempt_of.
 */
#include "preview/check_routes.hpp"

#include <spdlog/spdlog.h>

#include "files/history.hpp"
#include "http/api.hpp"
#include "preview/check_store.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent::preview {
namespace {

// The attempt of a route, a number from 1; anything else names no check.
int attempt_of(const RouteRequest& req) {
  // Text that is empty, longer than six characters or not all digits gives 0 before std::stoi can
  // throw or overflow; "0042" gives 42, while "-1" or "1e3" give 0, which names no check further
  // on.
  const std::string text = req.param("attempt");
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(text);
}

}  // namespace

void add_check_routes(Router& router, runs::RunManager& runs) {
  router.get("/runs/{id}/smoke/{attempt}", [&runs](const RouteRequest& req, HttpResponse& res) {
    const auto run = runs.find(req.param("id"));
    auto picture = smoke_picture(run->folder(), attempt_of(req));
    if (!picture)
      throw Error(ErrorKind::not_found,
                  "This run kept no picture of its check " + req.param("attempt") + ".");
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*picture), "image/jpeg");
  });

  router.post("/runs/{id}/xr/{attempt}/accept", [&runs](const RouteRequest& req, HttpResponse& res) {
    const auto run = runs.find(req.param("id"));
    const runs::RunRecord& record = run->record();
    std::filesystem::path folder = record.workspace;
    // A run with no workspace of its own worked in its project's folder.
    if (folder.empty()) {
      const auto project = runs.project(record.project_id);
      if (!project) throw Error(ErrorKind::not_found, "The project of this run is gone.");
      folder = project->folder;
    }
    const std::vector<std::string> updated = accept_baseline(run->folder(), attempt_of(req), folder);
    if (!updated.empty()) {
      // The fixtures are already written at this point, so a failing version record is only logged
      // and the reply still lists them.
      try {
        record_version(folder, "Accept the replayed XR scenes as the new baseline", "");
      } catch (const std::exception& failure) {
        spdlog::warn("run {}: cannot record a version after accepting a baseline: {}", run->id(),
                     failure.what());
      }
    }
    reply_json(res, nlohmann::json{{"updated", updated}});
  });
}

}  // namespace tessary::agent::preview
