// The smallest WebKitGTK program that shows the client the way the desktop host does: one 1280x820 window,
// the built client served uncompressed through app://localhost/ with the same content policy, and a
// main-world window.__TESSARY__ whose commands all resolve to null. The start-up benchmark compares the host
// against it.
//
// Usage: tessary-reference [--automation]
//   TESSARY_REFERENCE_DIST   folder to serve (default: the client's dist folder of this checkout)
//   TESSARY_STARTUP_PROBE=1  print "startup-probe: first-command" when the page sends its first command
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#ifndef TESSARY_REFERENCE_DIST
// With this empty default and no TESSARY_REFERENCE_DIST set at run time, app.dist is "", the
// index.html check in main fails and the program exits 1.
#define TESSARY_REFERENCE_DIST ""
#endif

namespace {

// Sent only with HTML responses, as serve decides by content type.
constexpr const char* kContentPolicy =
    "default-src 'self'; frame-src http://127.0.0.1:*; connect-src 'self' http://127.0.0.1:*; "
    "script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
    "https:; "
    "media-src 'self' blob:; font-src 'self' data:";

// Injected at document start in the top frame, before page scripts run; invoke and listen only
// post to the "tessary" handler, invoke resolves to null, and listen resolves to an unsubscribe
// function that itself resolves. defineProperty without writable or configurable keeps the page
// from replacing the object.
constexpr const char* kPageApi = R"js(
(() => {
  const post = (message) => window.webkit.messageHandlers.tessary.postMessage(message);
  Object.defineProperty(window, '__TESSARY__', {
    value: Object.freeze({
      invoke(command, args) { post({ command, args: args ?? {} }); return Promise.resolve(null); },
      listen(event) { post({ listen: event }); return Promise.resolve(() => Promise.resolve()); },
      settings: Object.freeze({}),
    }),
  });
})();
)js";

// Lets unique_ptr release GLib-allocated strings with g_free.
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Drops the one reference the holder owns when the pointer goes out of scope.
template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Shared by address with every callback; it lives on main's stack for the whole gtk_main loop.
// first_command_seen makes the probe line print at most once.
struct App {
  std::string dist;
  bool probe = false;
  bool first_command_seen = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Picks by file suffix, first match wins and case matters: "app.js.map" gets application/json,
// while "A.PNG" and unknown suffixes get application/octet-stream.
const char* content_type_for(std::string_view path) {
  struct Entry {
    const char* ext;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".glb", "model/gltf-binary"},
      {".gltf", "model/gltf+json"},
  };
  for (const auto& entry : kTypes) {
    if (path.ends_with(entry.ext)) return entry.type;
  }
  return "application/octet-stream";
}

bool is_regular_file(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

// path, path.html, path/index.html, then index.html; nothing outside the served folder.
std::string resolve(const App& app, const char* request_path) {
  // A null or empty request path is treated as "/".
  std::string rel = request_path && *request_path ? request_path : "/";
  // A path with a ".." segment or a backslash is answered with the root index.html instead of
  // being looked up.
  if (rel.find("/../") != std::string::npos || rel.ends_with("/..") || rel.find('\\') != std::string::npos) {
    return app.dist + "/index.html";
  }
  // For "/about" the order is dist/about, dist/about.html, dist/about/index.html, then
  // dist/index.html; "/" skips the first two because dist itself is a folder.
  std::string base = app.dist + rel;
  if (rel != "/" && is_regular_file(base)) return base;
  if (rel != "/" && is_regular_file(base + ".html")) return base + ".html";
  std::string index = (base.ends_with('/') ? base : base + "/") + "index.html";
  if (is_regular_file(index)) return index;
  return app.dist + "/index.html";
}

// Reads the whole resolved file into memory and answers with it and the headers below; a read
// failure finishes the request with GLib's error, which is then freed.
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* app = static_cast<App*>(user_data);
  const std::string file = resolve(*app, webkit_uri_scheme_request_get_path(request));

  gchar* raw = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &raw, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The GBytes takes raw without copying, and the stream keeps its own reference, so the local one
  // is dropped at once.
  GBytes* bytes = g_bytes_new_take(raw, length);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  const char* type = content_type_for(file);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  // Content-Type is given both on the response and as a header, and every response says no-cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (std::string_view(type).starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the first message from the page counts; later ones return at once.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  if (app->first_command_seen) return;
  app->first_command_seen = true;
  if (app->probe) {
    // Flushed so a reader on a pipe sees the line when it happens rather than when the buffer
    // fills.
    std::fputs("startup-probe: first-command\n", stdout);
    std::fflush(stdout);
  }
}

// An automation session asking for a view gets the one existing view, so a driver controls the
// same window the program shows.
GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer user_data) {
  return GTK_WIDGET(static_cast<App*>(user_data)->view);
}

// Each automation session is given the program's name and version, and asks for views through
// on_create_web_view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tessary-reference");
  webkit_application_info_set_version(info, 0, 15, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), user_data);
}

// A page-side window.close destroys the window, which ends the main loop through
// on_window_destroy.
void on_view_close(WebKitWebView*, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  if (app->window) gtk_widget_destroy(app->window);
}

void on_window_destroy(GtkWidget*, gpointer user_data) {
  // Cleared so a later close signal does not destroy the window a second time.
  static_cast<App*>(user_data)->window = nullptr;
  gtk_main_quit();
}

// g_build_filename joins the base folder with tessary-reference; the GLib string is copied into
// the returned std::string and then freed.
std::string data_dir(const char* leaf) {
  GCharPtr path(g_build_filename(leaf, "tessary-reference", nullptr));
  return path.get();
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  // Only --automation is accepted; anything else exits 2 before GTK starts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      std::fprintf(stderr, "tessary-reference: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  App app;
  const char* dist = std::getenv("TESSARY_REFERENCE_DIST");
  // A non-empty TESSARY_REFERENCE_DIST overrides the built-in folder.
  app.dist = dist && *dist ? dist : TESSARY_REFERENCE_DIST;
  const char* probe = std::getenv("TESSARY_STARTUP_PROBE");
  // Only the exact value "1" turns the probe on.
  app.probe = probe && std::strcmp(probe, "1") == 0;
  // Checked before gtk_init, so an unbuilt client fails at once with exit code 1.
  if (!is_regular_file(app.dist + "/index.html")) {
    std::fprintf(stderr, "tessary-reference: no index.html in %s (build the client first)\n",
                 app.dist.c_str());
    return 1;
  }

  gtk_init(&argc, &argv);

  const std::string data = data_dir(g_get_user_data_dir());
  const std::string cache = data_dir(g_get_user_cache_dir());
  // Website data and cache are kept in this program's own folders under the user data and cache
  // folders.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  // No destroy notify is needed: app is declared before context, so it outlives the web context
  // until main returns.
  webkit_web_context_register_uri_scheme(context.get(), "app", serve, &app, nullptr);
  if (automation) {
    // Automation is enabled only with the flag, and the view below is marked automation-controlled
    // in the same case.
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  // The handler name "tessary" must match window.webkit.messageHandlers.tessary in kPageApi.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tessary", G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler(content, "tessary");
  WebKitUserScript* script =
      webkit_user_script_new(kPageApi, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps the script once added, so the local reference is released.
  webkit_user_script_unref(script);

  app.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                   content, "is-controlled-by-automation", automation, nullptr));
  // The view keeps its own reference to the content manager, so this one is released.
  g_object_unref(content);
  GdkRGBA background{0x0c / 255.0, 0x0a / 255.0, 0x1a / 255.0, 1.0};
  webkit_web_view_set_background_color(app.view, &background);
  // Lets a page-side close end the program.
  g_signal_connect(app.view, "close", G_CALLBACK(on_view_close), &app);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "Tessary");
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 820);
  GtkCssProvider* css = gtk_css_provider_new();
  // Same colour as the view background set above, applied to every window on the default screen.
  gtk_css_provider_load_from_data(css, "window { background-color: #0c0a1a; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The view fills the window.
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(on_window_destroy), &app);

  // Loads the root, which resolve maps to dist/index.html.
  webkit_web_view_load_uri(app.view, "app://localhost/");
  gtk_widget_show_all(app.window);
  // Runs until on_window_destroy quits the loop; main then returns 0.
  gtk_main();
  return 0;
}
