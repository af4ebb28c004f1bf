/*
 * Registers the HTTP routes for a project's assets, worlds, captures and cover on a Router. Each
 * handler first resolves the project from the {id} path parameter through project_of. It then
 * calls into the asset, world, capture or data-address code and turns the result into JSON or a
 * file response. Errors those calls throw propagate out of the handler untouched. Picture uploads
 * arrive as base64 data addresses in a JSON body, so their routes raise the body limit to
 * kMaxPictureBody.
 */
#include "media/media_routes.hpp"

#include <chrono>
#include <memory>

#include "files/project_scope.hpp"
#include "http/api.hpp"
#include "http/json_body.hpp"
#include "media/assets.hpp"
#include "media/captures.hpp"
#include "media/data_address.hpp"
#include "media/worlds.hpp"

namespace tessary::agent::project_routes {
namespace {

// A picture arrives as a base64 data address, a third larger than its bytes; the margin lets a picture
// just over the limit still be refused with the words about pictures.
constexpr std::size_t kMaxPictureBody = kMaxPictureBytes / 3 * 4 + 4u * 1024 * 1024;

// projects is captured by reference in every handler, so it must outlive the router.
void add_asset_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/raw", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    const std::string path = required_query(request, "path");
    // The content type comes from the requested path's extension, not from the file's bytes.
    OpenedFile file = project.open_file(path);
    reply_file(response, std::move(file), content_type_for(path));
  });

  router.get("/projects/{id}/assets", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    Json assets = Json::array();
    // The folders are sent alongside the list so the client can tell where a new model, image,
    // sound or video file would land.
    for (const Asset& asset : list_assets(project.root())) {
      Json entry{{"path", asset.path}, {"kind", asset.kind}, {"bytes", asset.bytes}};
      if (asset.what) entry["what"] = *asset.what;
      assets.push_back(std::move(entry));
    }
    const AssetFolders folders = asset_folders(project.root());
    reply_json(response, Json{{"assets", std::move(assets)},
                              {"folders",
                               {{"model", folders.model},
                                {"image", folders.image},
                                {"audio", folders.audio},
                                {"video", folders.video}}}});
  });

  router.post("/projects/{id}/assets", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    const JsonBody body(request.http);
    // add_asset may return an existing identical file rather than a new copy; the reply has the
    // same shape either way.
    const std::string landed = add_asset(project, body.required_text("path"));
    // The file is reopened so that bytes reports what is on disk at the landed path. The
    // dereference of asset_kind below holds because the landed path keeps the source's extension,
    // and add_asset only succeeds for asset kinds.
    const OpenedFile file = project.open_file(landed);
    reply_json(response, Json{{"path", landed}, {"kind", asset_kind(landed)->kind}, {"bytes", file.size}});
  });
}

void add_world_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/worlds", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    Json worlds = Json::array();
    // prompt is included only for worlds that have one.
    for (const World& world : list_worlds(project)) {
      Json entry{
          {"name", world.name}, {"own", world.own}, {"bytes", world.bytes}, {"collider", world.collider}};
      if (world.prompt) entry["prompt"] = *world.prompt;
      worlds.push_back(std::move(entry));
    }
    reply_json(
        response,
        Json{{"worlds", std::move(worlds)}, {"maxBytes", kMaxWorldBytes}, {"types", world_file_types()}});
  });

  router.post("/projects/{id}/worlds", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    const JsonBody body(request.http);
    // yUp is optional and false when absent.
    const std::string name = add_world(project, body.required_text("file"), body.flag("yUp").value_or(false));
    // The path is built here from kWorldsFolder and the returned name.
    reply_json(response, Json{{"name", name}, {"path", std::string(kWorldsFolder) + "/" + name}});
  });

  router.del("/projects/{id}/worlds/{name}",
             [&projects](const RouteRequest& request, HttpResponse& response) {
               const PathGuard project = project_of(projects, request);
               remove_world(project, request.param("name"));
               // The reply echoes the requested name exactly as given.
               reply_json(response, Json{{"removed", request.param("name")}});
             });
}

void add_capture_routes(Router& router, const ProjectFolders& projects) {
  router.get("/projects/{id}/captures", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    Json captures = Json::array();
    for (const CaptureEntry& capture : list_captures(project)) {
      captures.push_back(Json{{"name", capture.name}, {"at", capture.at}, {"bytes", capture.bytes}});
    }
    reply_json(response, Json{{"captures", std::move(captures)}});
  });

  router.post(
      "/projects/{id}/captures",
      [&projects](const RouteRequest& request, HttpResponse& response) {
        const PathGuard project = project_of(projects, request);
        const JsonBody body(request.http);
        // Decoding enforces kMaxPictureBytes on the bytes, and save_capture checks the JPEG
        // signature. The route's own body cap is kMaxPictureBody, which comes to 39146836 bytes
        // with the 25 MiB picture limit.
        const std::string jpeg =
            decode_data_address(body.required_text("jpeg"), "image/jpeg", "jpeg", kMaxPictureBytes);
        // The capture's name comes from the server's clock at this moment, not from anything in
        // the request.
        const CaptureEntry capture = save_capture(project, jpeg, std::chrono::system_clock::now());
        reply_json(response, Json{{"name", capture.name}, {"at", capture.at}, {"bytes", capture.bytes}});
      },
      kMaxPictureBody);

  router.get("/projects/{id}/captures/{name}",
             [&projects](const RouteRequest& request, HttpResponse& response) {
               const PathGuard project = project_of(projects, request);
               // Served as image/jpeg whatever the file holds, since save_capture only accepts
               // bytes starting with the JPEG signature.
               reply_file(response, open_capture(project, request.param("name")), "image/jpeg");
             });

  router.del("/projects/{id}/captures/{name}",
             [&projects](const RouteRequest& request, HttpResponse& response) {
               const PathGuard project = project_of(projects, request);
               remove_capture(project, request.param("name"));
               reply_json(response, Json{{"removed", request.param("name")}});
             });

  router.get("/projects/{id}/cover", [&projects](const RouteRequest& request, HttpResponse& response) {
    const PathGuard project = project_of(projects, request);
    reply_file(response, open_cover(project), "image/png");
  });

  // One limit for the whole service, shared by every copy of the handler.
  const auto limit = std::make_shared<CoverLimit>();
  // The limit is held by a shared_ptr captured by value, so it outlives this function and the same
  // timestamps apply to every request on this route.
  router.post(
      "/projects/{id}/cover",
      [&projects, limit](const RouteRequest& request, HttpResponse& response) {
        const PathGuard project = project_of(projects, request);
        const JsonBody body(request.http);
        // The picture is decoded and its PNG signature checked before the rate limit is consulted,
        // so a malformed upload never uses up the ten-second window.
        limit->set_cover(
            project, decode_data_address(body.required_text("png"), "image/png", "png", kMaxPictureBytes));
        reply_json(response, Json{{"ok", true}});
      },
      kMaxPictureBody);
}

}  // namespace

void add_media_routes(Router& router, const ProjectFolders& projects) {
  add_asset_routes(router, projects);
  add_world_routes(router, projects);
  add_capture_routes(router, projects);
}

}  // namespace tessary::agent::project_routes
