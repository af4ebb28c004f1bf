/*
 * Maps the native HTTP routes onto one NativePreview. Each handler reads the {id} parameter, calls
 * one preview method and replies with JSON or PNG bytes, and any thrown Error becomes the failure
 * reply. The capture route puts the engine's check text in a header, so that text first goes
 * through encode_uri_component.
 */
#include "native/native_routes.hpp"

#include "http/json_body.hpp"

namespace tessary::agent::native {

// Each byte outside letters, digits and the nine kept marks becomes %XX in uppercase hex, one per
// byte of a multi-byte UTF-8 character: a space gives "%20", and "é" (0xC3 0xA9) gives "%C3%A9".
std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       kKept.find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
      continue;
    }
    // The cast comes before the shift because a plain char may be signed, and a negative value
    // would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

void add_native_routes(Router& router, NativePreview& preview) {
  router.get("/toolchains",
             [&preview](const RouteRequest&, HttpResponse& res) { reply_json(res, preview.toolchains()); });

  router.post("/toolchains/unreal-cpp/install", [](const RouteRequest&, HttpResponse&) {
    throw Error(ErrorKind::conflict,
                "On Linux there is nothing to install with one click: Unreal Engine brings its own clang, or "
                "install your distribution's (sudo apt install clang).");
  });

  router.post("/projects/{id}/capture", [&preview](const RouteRequest& req, HttpResponse& res) {
    EnginePicture picture = preview.capture(req.param("id"));
    res.set_header("x-tessary-check", encode_uri_component(picture.check));
    res.set_content(std::move(picture.png), "image/png");
  });

  router.post("/projects/{id}/open-editor", [&preview](const RouteRequest& req, HttpResponse& res) {
    preview.open_editor(req.param("id"));
    reply_json(res, Json{{"opened", true}});
  });

  router.post("/projects/{id}/build", [&preview](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    const std::string id = req.param("id");
    // The build is started before the status is read, so the reply already describes the new
    // build.
    preview.build(id, body.flag("install").value_or(false));
    reply_json(res, preview.build_status(id));
  });

  router.get("/projects/{id}/build", [&preview](const RouteRequest& req, HttpResponse& res) {
    reply_json(res, preview.build_status(req.param("id")));
  });
}

}  // namespace tessary::agent::native
