/*
 * Builds the single window: a WebKit view with its own website data folders, a custom page scheme
 * served from the embedded assets, and a Bridge attached to the view's user content manager.
 * Scheme requests are answered from assets::lookup, with the content policy added to HTML
 * responses, and the policy handler refuses new windows and any top-level document outside kHome.
 * When GTK destroys the window, on_destroy clears window_ and view_, and alive(), focus() and the
 * destructor check window_ before using it. With automation on, each session is given the existing
 * view rather than a new one.
 */
#include "window.hpp"

#include <libsoup/soup.h>

#include "assets.hpp"
#include "config.hpp"
#include "gobject.hpp"
#include "log.hpp"

namespace tessary {
namespace {

// is_our_page matches this as a prefix, so every path under it counts as the application.
constexpr const char* kHome = "app://localhost/";

GdkRGBA background() {
  GdkRGBA color;
  gdk_rgba_parse(&color, config::kBackground);
  return color;
}

// The same colour is set on the web view, so window and view show one background.
void paint_window_background(GtkWidget* window) {
  auto css = adopt(gtk_css_provider_new());
  std::string rule = std::string("window { background-color: ") + config::kBackground + "; }";
  // A length of -1 means the rule is read up to its NUL.
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A null URI is never ours.
bool is_our_page(const char* uri) {
  return uri && g_str_has_prefix(uri, kHome);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, const WindowOptions& options)
    : csp_(config::content_security_policy(options.settings)) {
  auto data =
      adopt(webkit_website_data_manager_new("base-data-directory", options.data_folder.c_str(),
                                            "base-cache-directory", options.cache_folder.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(data.get());
  // The window is the scheme handler's user data, so it must outlive the context's requests.
  webkit_web_context_register_uri_scheme(context_, config::kPageScheme, on_scheme_request, this, nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  nlohmann::json settings(options.settings);
  // The bridge is built on the content manager now and attached to the view once the view exists.
  bridge_ = std::make_unique<Bridge>(content_, config::kWindowLabel, settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options.automation, nullptr));
  GdkRGBA color = background();
  webkit_web_view_set_background_color(view_, &color);
  bridge_->attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

  GtkWidget* window = gtk_application_window_new(app);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, config::kWindowTitle);
  gtk_window_set_default_size(window_, config::kWindowWidth, config::kWindowHeight);
  gtk_widget_set_name(window, config::kWindowLabel);
  paint_window_background(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
  if (window_) {
    // Handlers are disconnected first so on_destroy does not run on this half-destroyed object.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  // The bridge is released while the content manager it was built on still exists.
  bridge_.reset();
  if (context_) g_signal_handlers_disconnect_by_data(context_, this);
  g_clear_object(&content_);
  g_clear_object(&context_);
}

// Runs however the window goes, from the user or on_view_close; the widgets are gone afterwards,
// so their pointers are cleared.
void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->window_ = nullptr;
  me->view_ = nullptr;
}

void MainWindow::load() {
  webkit_web_view_load_uri(view_, kHome);
}

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::focus(bool unminimise) {
  if (!window_) return;
  if (unminimise) gtk_window_deiconify(window_);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // There is no GdkWindow before the widget is realised, and then no focus is given.
  if (gdk) gdk_window_focus(gdk, gtk_get_current_event_time());
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests on this scheme outside kHome fail as not found.
  if (!is_our_page(uri)) {
    auto error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The asset tests show client routes falling back to the index page here.
  auto asset = assets::lookup(webkit_uri_scheme_request_get_path(request));
  GObjectPtr<GInputStream> stream;
  if (asset) stream = assets::open(*asset);
  if (!stream) {
    auto error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the application is incomplete");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The announced length is the asset's size, which the stream must match exactly.
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->size)));

  std::string type(asset->media_type);
  // The media type up to its first ';': "text/html; charset=utf-8" gives "text/html", while the
  // header keeps the full text.
  std::string mime = type.substr(0, type.find(';'));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // Only HTML documents carry the content policy.
  if (mime == "text/html") soup_message_headers_append(headers, "Content-Security-Policy", me->csp_.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // pages never open windows of their own
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the top-level document is checked here.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      if (!is_our_page(uri)) {
        // The top-level document stays ours; frames are governed by the content policy.
        const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
        // Only the scheme is logged, never the whole address.
        log::app()->warn("refused to leave the application for a {} address", scheme ? scheme : "malformed");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  // FALSE leaves every other decision to WebKit's default handling.
  return FALSE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, 0, 15, 4);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* MainWindow::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // Automation drives the one existing view instead of creating another.
  return static_cast<MainWindow*>(self)->view_;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  // Destroying the window also runs on_destroy, which clears the pointers.
  if (me->window_) gtk_widget_destroy(GTK_WIDGET(me->window_));
}

}  // namespace tessary
