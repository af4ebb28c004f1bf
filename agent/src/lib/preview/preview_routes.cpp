/*
 * Registers the HTTP handlers for the live preview, its tool files and the components record; each
 * lambda copies the shared parts and answers JSON through reply_json. Project handlers read the
 * {id} parameter and consult the project store before touching a server or files, so the store's
 * lookup decides what an unknown project gets back.
 */
#include "preview/preview_routes.hpp"

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "preview/preview_tools.hpp"
#include "process/installer.hpp"
#include "projects/templates.hpp"

namespace tessary::agent {
namespace {

// A preview needs the project's packages: Vite is one of them.
void require_installed(const Json& record) {
  // A record without an "install" field counts as done, so a project with no install state can
  // still be previewed.
  const auto state = install_state_from_name(record.value("install", "done"));
  if (state == InstallState::Pending || state == InstallState::Running) {
    throw Error(ErrorKind::conflict,
                "The project's packages are still being installed. The preview can start once they are in "
                "place.");
  }
  if (state == InstallState::Failed) {
    throw Error(ErrorKind::conflict,
                "The project's packages could not be installed, so the preview cannot start. Install them "
                "again, then open the preview.");
  }
}

}  // namespace

void add_preview_routes(Router& router, PreviewRouteParts parts) {
  router.post("/projects/{id}/preview", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    // The install check runs before start(), so no server is launched for a project whose packages
    // are pending, running or failed.
    require_installed(parts.projects.get(id));
    reply_json(res, Json{{"url", parts.servers.start(id, parts.projects.folder(id))}});
  });

  router.del("/projects/{id}/preview", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    parts.projects.folder(id);  // an unknown project is not found, not quietly stopped
    reply_json(res, Json{{"stopped", parts.servers.stop(id)}});
  });

  router.post("/projects/{id}/preview-tools", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    const Json record = parts.projects.get(id);
    // An absent "template" field yields an empty id, which is passed to find_template as it is.
    const std::string template_id = record.value("template", "");
    std::filesystem::path template_dir;
    try {
      template_dir = find_template(parts.templates_dir, template_id);
    } catch (const Error&) {
      // Any Error from the lookup, whatever its kind, is replaced by a conflict that names the
      // template id.
      throw Error(ErrorKind::conflict, "This project's template (" + template_id +
                                           ") is not in this installation, so its preview tools cannot be "
                                           "brought up to date.");
    }
    reply_json(res, Json{{"updated", update_preview_tools(parts.projects.folder(id), template_dir)}});
  });

  router.get("/components",
             [parts](const RouteRequest&, HttpResponse& res) { reply_json(res, parts.components.record()); });

  router.put("/components", [parts](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    reply_json(res, parts.components.change(body.json()));
  });

  // The response is not touched here, so the outcome rests on install_browser alone.
  router.post("/components/browser/install",
              [parts](const RouteRequest&, HttpResponse&) { parts.components.install_browser(); });
}

}  // namespace tessary::agent
