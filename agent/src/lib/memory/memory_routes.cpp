/*
 * Serves the memory HTTP routes: listing, adding, consolidating, editing and forgetting items in
 * the user's store and, when the request carries projectId, in that project's store. Each handler
 * builds fresh MemoryStore objects per request from a shared MemoryPlace, so only the item files
 * persist between requests. POST picks its scope from the body or from whether projectId is
 * present, while PATCH and DELETE take it from the path.
 */
#include "memory/memory_routes.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "files/project_scope.hpp"
#include "http/api.hpp"
#include "http/json_body.hpp"
#include "memory/memory.hpp"

namespace tessary::agent::project_routes {
namespace {

// Where the user's memory lives, and the version that writes the stores.
struct MemoryPlace {
  std::filesystem::path state_dir;
  std::string version;
};

MemoryStore user_memory(const MemoryPlace& place) {
  std::error_code ignored;
  // The state folder is created on every use, and any error from creating it is ignored here.
  std::filesystem::create_directories(place.state_dir, ignored);
  return MemoryStore(place.state_dir, std::string(kUserMemoryFolder), "user", place.version);
}

std::optional<MemoryStore> project_memory(const ProjectFolders& projects, const MemoryPlace& place,
                                          const RouteRequest& request) {
  const auto id = request.query("projectId");
  // An absent or empty projectId means no project store rather than an error; store_for turns that
  // into invalid.
  if (!id || id->empty()) return std::nullopt;
  return MemoryStore(projects.folder(*id), std::string(kProjectMemoryFolder), "project", place.version);
}

// The store of a scope named by the caller; a project's needs its id.
MemoryStore store_for(const std::string& scope, const ProjectFolders& projects, const MemoryPlace& place,
                      const RouteRequest& request) {
  if (scope == "user") return user_memory(place);
  if (scope == "project") {
    auto project = project_memory(projects, place, request);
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

Json lists(const ProjectFolders& projects, const MemoryPlace& place, const RouteRequest& request) {
  // The user list is always present; the project list only with a projectId.
  Json reply{{"user", items_of(user_memory(place))}};
  if (auto project = project_memory(projects, place, request)) reply["project"] = items_of(*project);
  return reply;
}

Json tally_json(const MemoryStore::Tally& tally) {
  return Json{{"active", tally.active}, {"superseded", tally.superseded}};
}

}  // namespace

void add_memory_routes(Router& router, const ProjectFolders& projects, std::filesystem::path state_dir,
                       std::string version) {
  // Kept as long as the routes that capture it.
  const auto place =
      std::make_shared<const MemoryPlace>(MemoryPlace{std::move(state_dir), std::move(version)});
  router.get("/memory", [&projects, place](const RouteRequest& request, HttpResponse& response) {
    reply_json(response, lists(projects, *place, request));
  });

  router.post("/memory", [&projects, place](const RouteRequest& request, HttpResponse& response) {
    const JsonBody body(request.http);
    const bool for_project = request.query("projectId").has_value();
    // Without a scope in the body, a projectId in the query chooses the project store, else the
    // user's.
    const std::string scope = body.text("scope").value_or(for_project ? "project" : "user");
    MemoryStore store = store_for(scope, projects, *place, request);
    Json reply{{"item", store.add(body.json())}};
    // The reply carries the new item plus fresh user and, with projectId, project lists, so the
    // caller needs no second request.
    Json now = lists(projects, *place, request);
    for (auto& [key, value] : now.items()) reply[key] = std::move(value);
    reply_json(response, reply);
  });

  router.post("/memory/consolidate", [&projects, place](const RouteRequest& request, HttpResponse& response) {
    // Consolidates the user store first, then the project store when projectId is given; each
    // tally counts groups left and items archived.
    Json reply{{"user", tally_json(user_memory(*place).consolidate())}};
    if (auto project = project_memory(projects, *place, request))
      reply["project"] = tally_json(project->consolidate());
    reply_json(response, reply);
  });

  router.patch("/memory/{scope}/{itemId}",
               [&projects, place](const RouteRequest& request, HttpResponse& response) {
                 // The scope comes from the path; a project scope still needs projectId in the
                 // query.
                 MemoryStore store = store_for(request.param("scope"), projects, *place, request);
                 const JsonBody body(request.http);
                 reply_json(response, Json{{"item", store.update(request.param("itemId"), body.json())}});
               });

  router.del("/memory/{scope}/{itemId}",
             [&projects, place](const RouteRequest& request, HttpResponse& response) {
               MemoryStore store = store_for(request.param("scope"), projects, *place, request);
               store.forget(request.param("itemId"));
               // Echoes the id; forget has already thrown not_found for an unknown or archived
               // item.
               reply_json(response, Json{{"forgotten", request.param("itemId")}});
             });
}

}  // namespace tessary::agent::project_routes
