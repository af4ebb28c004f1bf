// The one application window: a GTK window holding the web view that shows the embedded client.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "bridge.hpp"

namespace tessary {

struct WindowOptions {
  std::map<std::string, std::string> settings;  // deployment settings, for the page and its policy
  std::string data_folder;                      // web storage of the page
  std::string cache_folder;
  bool automation = false;  // controllable by WebKitWebDriver
};

class MainWindow {
 public:
  MainWindow(GtkApplication* app, const WindowOptions& options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Bridge& bridge() { return *bridge_; }
  GtkWindow* gtk() const { return window_; }
  bool alive() const { return window_ != nullptr; }

  void load();
  void show();
  // Un-minimises the window (when asked) and gives it the input focus.
  void focus(bool unminimise);

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::string csp_;
};

}  // namespace tessary
