// The command bridge between the page and the host.
//
// The message handler lives in an isolated script world that only the top frame's relay can reach, so no
// frame (a project preview on 127.0.0.1, say) can call a command. The page's own scripts talk to the relay
// through DOM events carrying JSON text; `window.__TESSARY__` wraps that as invoke/listen.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace tessary {

// Thrown by a command handler; its text reaches the page as the error message.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Bridge {
 public:
  using Json = nlohmann::json;
  using Handler = std::function<Json(const Json& args)>;

  // The answer to one call: JSON text, or an error text.
  struct Reply {
    bool ok;
    std::string text;
  };
  using Respond = std::function<void(Reply)>;
  // For commands that finish later (dialogs, downloads); `respond` must be called exactly once, on the
  // main thread.
  using AsyncHandler = std::function<void(const Json& args, Respond respond)>;

  static constexpr const char* kWorld = "tessary-bridge";
  static constexpr const char* kHandler = "tessary";

  // Installs the relay and the page API into the content manager. `settings` are handed to the page
  // before any of its scripts run.
  Bridge(WebKitUserContentManager* content, std::string window_label, const Json& settings);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void attach(WebKitWebView* view);
  void add(std::string command, Handler handler);
  void add_async(std::string command, AsyncHandler handler);

  // Sends an event to the page if it listens for it (main thread only).
  void emit(const std::string& event, const Json& payload);

  // Runs one call as the page made it; `respond` gets the reply, at once or when the command finishes.
  void dispatch(const std::string& message, Respond respond);

  // Called once with the first command the page sends (start-up measurement).
  std::function<void()> on_first_command;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  std::string window_label_;
  std::map<std::string, AsyncHandler> handlers_;
  std::set<std::string> listened_;
  bool any_command_ = false;
};

}  // namespace tessary
