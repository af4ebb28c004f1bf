// The command bridge between the page and the host.
//
// The message handler lives in an isolated script world that only the top frame's relay can reach, so no
// frame (a project preview on 127.0.0.1, say) can call a command. The page's own scripts talk to the relay
// through DOM events carrying JSON text; `window.__TESSARY__` wraps that as invoke/listen.
#pragma once

#include <webkit2/webkit2.h>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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

  // The one answer a call is owed. It can be moved but not copied, and answering consumes it, so a call is
  // settled at most once by construction; one that is dropped unanswered settles with an error, so the page's
  // promise never hangs. Main thread only.
  class Respond {
   public:
    static constexpr const char* kDropped = "The host ended this call without an answer.";

    Respond() = default;
    template <typename Settle>
    requires std::invocable<Settle&, Reply>
    explicit Respond(Settle settle) : sink_(std::make_unique<Sink<Settle>>(std::move(settle))) {}
    Respond(Respond&&) noexcept = default;
    Respond& operator=(Respond&& other) noexcept;
    Respond(const Respond&) = delete;
    Respond& operator=(const Respond&) = delete;
    ~Respond();

    // Settles the call; the object is empty afterwards.
    void operator()(Reply reply) &&;
    // Whether the call still waits for its answer.
    explicit operator bool() const { return sink_ != nullptr; }

    // For callback APIs that copy their callbacks: every copy answers the same call, the first to answer
    // settles it, and the call settles with an error once the last copy is gone unanswered.
    std::function<void(Reply)> share() &&;

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void settle(Reply reply) = 0;
    };
    template <typename Settle>
    struct Sink final : Base {
      explicit Sink(Settle s) : settle_(std::move(s)) {}
      void settle(Reply reply) override { settle_(std::move(reply)); }
      Settle settle_;
    };
    std::unique_ptr<Base> sink_;
  };
  // For commands that finish later (dialogs, downloads): the handler keeps `respond` and answers on the main
  // thread when it is done.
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
  // A payload whose member order matters (the ready record) keeps it.
  template <typename Payload>
  requires std::same_as<Payload, nlohmann::ordered_json>
  void emit(const std::string& event, const Payload& payload) {
    if (!view_ || !listened_.contains(event)) return;
    emit_text(event, payload.dump(-1, ' ', false, Payload::error_handler_t::replace));
  }

  // Runs one call as the page made it; `respond` gets the reply, at once or when the command finishes.
  void dispatch(const std::string& message, Respond respond);

  // Called once with the first command the page sends (start-up measurement).
  std::function<void()> on_first_command;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void emit_text(const std::string& event, const std::string& payload);

  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  bool attached_ = false;
  std::string window_label_;
  std::map<std::string, AsyncHandler> handlers_;
  std::set<std::string> listened_;
  bool any_command_ = false;
  // Pending page replies hold this weakly: once the bridge is gone, there is no page left to answer.
  std::shared_ptr<Bridge*> alive_ = std::make_shared<Bridge*>(this);
};

}  // namespace tessary
