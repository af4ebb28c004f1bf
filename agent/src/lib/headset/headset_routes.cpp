/*
 * Registers the headset routes. Each project route calls projects.folder first, so an unknown id
 * fails as not found before any sharing, forwarding or preview starts. Both POST routes start the
 * project's preview before sharing it, and the USB route also reads the preview's port from the
 * address it gets back. The handlers copy `parts`, which holds only references, so every handler
 * reaches the same store, servers, sharing and bridge objects.
 */
#include "headset/headset_routes.hpp"

#include <charconv>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent {
namespace {

// The loopback port of a development server's address ("http://127.0.0.1:P/").
std::uint16_t port_of(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  std::uint16_t port = 0;
  if (colon != std::string::npos) {
    const char* begin = address.data() + colon + 1;
    std::from_chars(begin, address.data() + address.size(), port);
  }
  if (port == 0) throw Error(ErrorKind::failed, "The preview's development server gave no port.");
  return port;
}

std::string started_preview(const HeadsetRouteParts& parts, const std::string& id) {
  // Resolving the folder first makes an unknown project fail before the preview servers are asked
  // to start anything.
  return parts.servers.start(id, parts.projects.folder(id));
}

}  // namespace

void add_headset_routes(Router& router, HeadsetRouteParts parts) {
  router.get("/projects/{id}/headset", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    parts.projects.folder(id);  // an unknown project is not found, not quietly unshared
    Json reply = Json::object();
    // Keys appear only for what is on now, so an idle project answers with an empty object.
    if (const auto urls = parts.lan.urls(id)) reply["lan"] = Json{{"urls", *urls}};
    if (const auto usb = parts.adb.opened(id))
      reply["usb"] = Json{{"serial", usb->first}, {"url", usb->second}};
    reply_json(res, reply);
  });

  router.post("/projects/{id}/headset/lan", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    started_preview(parts, id);
    reply_json(res, Json{{"lan", Json{{"urls", parts.lan.share(id)}}}});
  });

  router.del("/projects/{id}/headset/lan", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    parts.projects.folder(id);
    reply_json(res, Json{{"stopped", parts.lan.stop(id)}});
  });

  router.post("/projects/{id}/headset/usb", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    const JsonBody body(req.http);
    const std::optional<std::string> serial = body.text("serial");
    // A missing serial and an empty one get the same message.
    if (!serial || serial->empty()) {
      throw Error(ErrorKind::invalid, "Choose the headset to open the preview on (its serial is missing).");
    }
    parts.projects.folder(id);
    // The serial is checked before anything starts, so that a malformed one costs nothing.
    require_adb_serial(*serial);
    // The preview must be running before adb is called, since the forwarding needs its port.
    const std::uint16_t port = port_of(started_preview(parts, id));
    reply_json(res, Json{{"url", parts.adb.open(id, *serial, port)}});
  });

  router.del("/projects/{id}/headset/usb", [parts](const RouteRequest& req, HttpResponse& res) {
    const std::string id = req.param("id");
    parts.projects.folder(id);
    reply_json(res, Json{{"removed", parts.adb.close(id)}});
  });

  router.get("/headset/devices",
             [parts](const RouteRequest&, HttpResponse& res) { reply_json(res, parts.adb.devices()); });
}

}  // namespace tessary::agent
