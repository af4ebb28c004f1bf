/*
 * Connects page script to host commands through two injected scripts: an API in the page's world
 * and a relay in the isolated world kWorld, the only world that can reach the message handler. A
 * call goes from invoke as a tessary-bridge-call DOM event to the relay, through postMessage to
 * on_message and dispatch, and on to a registered handler. It comes back as a Respond settled
 * through PageReply into WebKit's reply, which the relay turns into a tessary-bridge-reply event.
 * Events go the other way through emit, only for names in listened_, which each committed load
 * clears.
 */
#include "bridge.hpp"

#include "config.hpp"
#include "gobject.hpp"
#include "permissions.hpp"

namespace tessary {
namespace {

// Runs in the page's world. Replies and events come back as DOM events whose detail is JSON text; text is
// the one kind of value that crosses between script worlds unchanged.
constexpr const char* kPageApi = R"JS((() => {
  const settings = Object.freeze(JSON.parse(__SETTINGS__));
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const parse = (e) => { try { return JSON.parse(e.detail); } catch { return null; } };
  window.addEventListener('tessary-bridge-reply', (e) => {
    const msg = parse(e);
    const call = msg && pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (msg.ok) call.resolve(JSON.parse(msg.json)); else call.reject(new Error(msg.error));
  });
  window.addEventListener('tessary-bridge-event', (e) => {
    const msg = parse(e);
    const handlers = msg && listeners.get(msg.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(msg.payload); } catch (err) { queueMicrotask(() => { throw err; }); }
    }
  });
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('tessary-bridge-call', { detail: JSON.stringify({ id, command, args }) }));
  });
  const listen = async (event, handler) => {
    let handlers = listeners.get(event);
    const first = !handlers;
    if (first) { handlers = new Map(); listeners.set(event, handlers); }
    const id = nextId++;
    handlers.set(id, handler);
    if (first) {
      try { await invoke('event_listen', { event }); }
      catch (err) { handlers.delete(id); if (handlers.size === 0) listeners.delete(event); throw err; }
    }
    return async () => {
      const current = listeners.get(event);
      if (!current || !current.delete(id) || current.size > 0) return;
      listeners.delete(event);
      await invoke('event_unlisten', { event });
    };
  };
  Object.defineProperty(window, '__TESSARY__', {
    value: Object.freeze({ invoke, listen, settings }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// Runs in the isolated world of the top frame only; the one place that can reach the host's handler.
constexpr const char* kRelay = R"JS((() => {
  const host = window.webkit.messageHandlers.tessary;
  const reply = (msg) =>
    window.dispatchEvent(new CustomEvent('tessary-bridge-reply', { detail: JSON.stringify(msg) }));
  window.addEventListener('tessary-bridge-call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch { return; }
    host.postMessage(e.detail).then(
      (json) => reply({ id, ok: true, json }),
      (err) => reply({ id, ok: false, error: String((err && err.message) || err) }));
  });
  window.__tessaryRelay = {
    emit(event, payload) {
      window.dispatchEvent(new CustomEvent('tessary-bridge-event',
        { detail: JSON.stringify({ event, payload: JSON.parse(payload) }) }));
    },
  };
})();)JS";

// Only the first occurrence is replaced; a missing marker leaves the text unchanged.
std::string replace_once(std::string text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* content, std::string window_label, const Json& settings)
    : content_(content), window_label_(std::move(window_label)) {
  // The settings go in as a JSON string literal holding JSON text, so nothing in them is ever code.
  std::string literal = Json(settings.dump()).dump(-1, ' ', true);
  // For settings {"a":1} the inserted text is the quoted, escaped string "{\"a\":1}", which the
  // page's JSON.parse turns back into the object.
  std::string page_api = replace_once(kPageApi, "__SETTINGS__", literal);

  // Both scripts go only into top frames under the page origin.
  std::string page_origin = std::string(config::kPageOrigin) + "/*";
  const gchar* allow[] = {page_origin.c_str(), nullptr};
  auto api = webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  auto relay =
      webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_content_manager_add_script(content_, api);
  // Once the scripts are added, the content manager holds its own references to them.
  webkit_user_script_unref(relay);
  webkit_user_script_unref(api);

  // Only scripts in kWorld can post to the handler, so the page reaches the host only through the
  // relay's DOM events.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, kWorld);
  g_signal_connect(content_, "script-message-with-reply-received::tessary", G_CALLBACK(on_message), this);
}

Bridge::~Bridge() {
  // Disconnecting every handler that carries this keeps GLib from calling into a destroyed bridge;
  // removing the weak pointer keeps GLib from writing to view_ afterward.
  g_signal_handlers_disconnect_by_data(content_, this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  // attached_ stays true after the view dies, so a bridge never attached counts as having a page,
  // while one whose view is gone does not.
  attached_ = true;
  // The view goes away with its window; the pointer then becomes null by itself.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::add(std::string command, Handler handler) {
  std::string name = command;
  // name is copied first because command is moved into the map.
  add_async(std::move(command), [handler = std::move(handler), name](const Json& args, Respond respond) {
    Reply reply;
    try {
      // Invalid UTF-8 in the result is replaced rather than raising an error.
      reply = {true, handler(args).dump(-1, ' ', false, Json::error_handler_t::replace)};
    } catch (const CommandError& e) {
      // A CommandError's message reaches the page unchanged; any other exception gets the
      // command's name in front, as in: The host could not complete "x": reason.
      reply = {false, e.what()};
    } catch (const std::exception& e) {
      reply = {false, "The host could not complete \"" + name + "\": " + e.what()};
    }
    std::move(respond)(std::move(reply));
  });
}

void Bridge::add_async(std::string command, AsyncHandler handler) {
  // Registering a command again replaces its handler.
  handlers_[std::move(command)] = std::move(handler);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts with no listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->listened_.clear();
}

void Bridge::dispatch(const std::string& message, Respond respond) {
  // on_first_command fires once, on the first message of any kind, before that message is parsed.
  if (!any_command_) {
    any_command_ = true;
    if (on_first_command) on_first_command();
  }
  // With exceptions off, bad JSON gives a discarded value, which then fails the object check.
  Json call = Json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    return std::move(respond)({false, "The host received a malformed call."});
  }
  std::string command = call["command"];
  // A missing args field counts as an empty object.
  Json args = call.value("args", Json::object());
  if (!args.is_object())
    return std::move(respond)({false, "The arguments of \"" + command + "\" must be named fields."});
  // The permission check also covers the built-in listen commands.
  if (!permissions::allowed(window_label_, command))
    return std::move(respond)({false, permissions::refusal(command)});

  if (command == "event_listen" || command == "event_unlisten") {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty()) {
      return std::move(respond)({false, "An event name is needed."});
    }
    if (command == "event_listen") {
      // A set, so repeated listens do no harm; the page API sends event_listen only for an event's
      // first handler and event_unlisten only after its last.
      listened_.insert(*event);
    } else {
      listened_.erase(*event);
    }
    // "null" is JSON text, so the page's JSON.parse resolves the promise with null.
    return std::move(respond)({true, "null"});
  }

  auto handler = handlers_.find(command);
  // An unknown command gets the same refusal text as a forbidden one.
  if (handler == handlers_.end()) return std::move(respond)({false, permissions::refusal(command)});
  handler->second(args, std::move(respond));
}

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// Answers the page through WebKit's reply object. Holding the bridge only weakly, it notices when the
// window is gone and then drops the answer: there is no page left to settle.
class PageReply {
 public:
  // Both references are taken so the answer can come after the signal handler has returned.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<Bridge*> bridge,
            std::function<bool(Bridge&)> has_page)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(retain(context)),
        bridge_(std::move(bridge)),
        has_page_(std::move(has_page)) {}

  void operator()(Bridge::Reply result) {
    auto bridge = bridge_.lock();
    // A dropped answer still releases WebKit's reply through reply_'s deleter.
    if (!bridge || !has_page_(**bridge)) return;
    if (result.ok) {
      // The JSON text goes back as a JS string, which the relay forwards and the page parses.
      auto text = adopt(jsc_value_new_string(context_.get(), result.text.c_str()));
      webkit_script_message_reply_return_value(reply_.get(), text.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_.get(), result.text.c_str());
    }
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
  std::weak_ptr<Bridge*> bridge_;
  std::function<bool(Bridge&)> has_page_;
};

}  // namespace

Bridge::Respond& Bridge::Respond::operator=(Respond&& other) noexcept {
  if (this != &other) {
    // The old sink moves into a temporary whose destructor answers it with kDropped, so an
    // overwritten call is never left pending; the self check keeps a call from dropping itself.
    Respond dropped(std::move(*this));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Bridge::Respond::~Respond() {
  // A Respond destroyed before it answers settles its call as a failure with kDropped.
  if (sink_) std::move (*this)({false, kDropped});
}

// Rvalue-qualified, so a Respond answers once; any later call finds sink_ empty and does nothing.
void Bridge::Respond::operator()(Reply reply) && {
  // Taken out first, so that an answer given from inside the settling code finds the call already settled.
  auto sink = std::move(sink_);
  if (sink) sink->settle(std::move(reply));
}

std::function<void(Bridge::Reply)> Bridge::Respond::share() && {
  // Wraps the move-only Respond in a copyable function: the first call answers, later calls do
  // nothing, and if no copy ever calls it, destroying the last copy sends kDropped.
  auto shared = std::make_shared<Respond>(std::move(*this));
  return [shared](Reply reply) { std::move (*shared)(std::move(reply)); };
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  // The reply may be given later (dialogs, downloads), so it keeps WebKit's reply object and the context.
  Respond respond(PageReply(reply, jsc_value_get_context(value), bridge->alive_,
                            [](Bridge& b) { return !b.attached_ || b.view_ != nullptr; }));
  // The relay always posts the call's detail as a string; any other value is refused.
  if (!jsc_value_is_string(value)) {
    std::move(respond)({false, "The host received a malformed call."});
    return TRUE;
  }
  bridge->dispatch(take_string(jsc_value_to_string(value)), std::move(respond));
  // TRUE tells WebKit the reply is handled here, now or later.
  return TRUE;
}

void Bridge::emit(const std::string& event, const Json& payload) {
  // Events are dropped before attach, after the view is gone, and for names the page has not
  // listened to.
  if (!view_ || !listened_.contains(event)) return;
  emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Bridge::emit_text(const std::string& event, const std::string& payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  // event and payload travel as arguments rather than being spliced into the script, so their text
  // never runs as code; the call runs in kWorld, where the relay defined __tessaryRelay, and its
  // result is not awaited.
  webkit_web_view_call_async_javascript_function(view_, "window.__tessaryRelay.emit(event, payload);", -1,
                                                 g_variant_dict_end(&args), kWorld, nullptr, nullptr, nullptr,
                                                 nullptr);
}

}  // namespace tessary
