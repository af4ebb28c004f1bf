/*
 * Serves the user's memory and a project's memory over HTTP. Each request builds new MemoryStore
 * objects and keeps nothing between requests. The user's store lives in the service's state
 * folder, and a project's store lives in the folder of the projectId query parameter. Reading and
 * consolidating always cover the user and add the project when projectId is given. Writes pick one
 * scope through store_for, and a POST answers with the new item and both lists as they now stand.
 */
#include <filesystem>
#include <optional>

#include "api.hpp"
#include "json_body.hpp"
#include "memory.hpp"
#include "routes/project_routes.hpp"

namespace tessary::agent::project_routes {
namespace {

MemoryStore user_memory(const Service& service) {
  std::error_code ignored;
  // The state folder is made before its store is opened; a failure here is not reported, so what
  // happens next is up to MemoryStore.
  std::filesystem::create_directories(service.state_dir, ignored);
  return MemoryStore(service.state_dir, std::string(kUserMemoryFolder), "user", service.version);
}

std::optional<MemoryStore> project_memory(const ProjectFolders& projects, const Service& service,
                                          const RouteRequest& request) {
  const auto id = request.query("projectId");
  // An empty projectId counts as absent, so "?projectId=" gives no project store.
  if (!id || id->empty()) return std::nullopt;
  return MemoryStore(projects.folder(*id), std::string(kProjectMemoryFolder), "project", service.version);
}

// The store of a scope named by the caller; a project's needs its id.
MemoryStore store_for(const std::string& scope, const ProjectFolders& projects, const Service& service,
                      const RouteRequest& request) {
  // Scope names must match exactly; "User" or "projects" fall through to the invalid error below.
  if (scope == "user") return user_memory(service);
  if (scope == "project") {
    auto project = project_memory(projects, service, request);
    if (!project) throw Error(ErrorKind::invalid, "A project's memory needs the project's id (projectId).");
    return std::move(*project);
  }
  throw Error(ErrorKind::invalid, "The memory scope must be user or project.");
}

Json items_of(const MemoryStore& store) {
  Json items = Json::array();
  for (auto& item : store.list()) items.push_back(std::move(item));
  return items;
}

// The reply always has "user", and has "project" only when the request names a project.
Json lists(const ProjectFolders& projects, const Service& service, const RouteRequest& request) {
  Json reply{{"user", items_of(user_memory(service))}};
  if (auto project = project_memory(projects, service, request)) reply["project"] = items_of(*project);
  return reply;
}

Json tally_json(const MemoryStore::Tally& tally) {
  return Json{{"active", tally.active}, {"superseded", tally.superseded}};
}

}  // namespace

void add_memory_routes(Router& router, const ProjectFolders& projects, const Service& service) {
  router.get("/memory", [&projects, &service](const RouteRequest& request, HttpResponse& response) {
    reply_json(response, lists(projects, service, request));
  });

  router.post("/memory", [&projects, &service](const RouteRequest& request, HttpResponse& response) {
    const JsonBody body(request.http);
    // Only the presence of projectId is tested. For example, POST /memory?projectId= with no scope
    // defaults to "project", and store_for then throws because the id is empty.
    const bool for_project = request.query("projectId").has_value();
    const std::string scope = body.text("scope").value_or(for_project ? "project" : "user");
    MemoryStore store = store_for(scope, projects, service, request);
    Json reply{{"item", store.add(body.json())}};
    Json now = lists(projects, service, request);
    // The lists are merged into the reply beside "item", so the caller gets the added item and the
    // lists in a single answer.
    for (auto& [key, value] : now.items()) reply[key] = std::move(value);
    reply_json(response, reply);
  });

  router.post("/memory/consolidate",
              [&projects, &service](const RouteRequest& request, HttpResponse& response) {
                // The user's memory is always consolidated, and the project's only when projectId
                // is given; each answers with its active and superseded counts.
                Json reply{{"user", tally_json(user_memory(service).consolidate())}};
                if (auto project = project_memory(projects, service, request))
                  reply["project"] = tally_json(project->consolidate());
                reply_json(response, reply);
              });

  router.patch("/memory/{scope}/{itemId}",
               [&projects, &service](const RouteRequest& request, HttpResponse& response) {
                 // The scope comes from the path, but a project's store is still found through the
                 // projectId query parameter.
                 MemoryStore store = store_for(request.param("scope"), projects, service, request);
                 const JsonBody body(request.http);
                 reply_json(response, Json{{"item", store.update(request.param("itemId"), body.json())}});
               });

  router.del("/memory/{scope}/{itemId}",
             [&projects, &service](const RouteRequest& request, HttpResponse& response) {
               MemoryStore store = store_for(request.param("scope"), projects, service, request);
               store.forget(request.param("itemId"));
               reply_json(response, Json{{"forgotten", request.param("itemId")}});
             });
}

}  // namespace tessary::agent::project_routes
