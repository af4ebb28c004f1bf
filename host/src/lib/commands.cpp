/*
 * Registers the host commands on a bridge. Each command reads its arguments from the page's JSON,
 * and a bad argument becomes a CommandError or an immediate error reply. Synchronous commands
 * return their result to the bridge. The keychain, reveal and dialog commands instead give a
 * shared respond callback to a service that finishes later. PageChildren records the agents
 * started through child_spawn by process id, so child_kill can end only those.
 */
#include "commands.hpp"

#include "config.hpp"
#include "dialog.hpp"
#include "log.hpp"
#include "opener.hpp"
#include "permissions.hpp"

namespace tessary {
namespace {

using Json = Bridge::Json;

// Looks up one string member; a missing member or one of another JSON type throws, e.g. {"name":
// 5} gives: The argument "name" must be text.
std::string text_argument(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) {
    throw CommandError(std::string("The argument \"") + name + "\" must be text.");
  }
  return it->get<std::string>();
}

// Success becomes a JSON null for the page; an error text is rethrown as a CommandError carrying
// it.
Json nothing_or_error(const std::optional<std::string>& error) {
  if (error) throw CommandError(*error);
  return nullptr;
}

// An agent the page started: its output goes to the log like the main agent's.
ChildProcess::Watch log_output() {
  // Only the two line events are logged, stdout at info and stderr at warn level; read errors and
  // termination are ignored, and no ended callback is set.
  return {.event =
              [](const ChildEvent& event) {
                auto logger = log::sidecar();
                if (auto* out = std::get_if<StdoutLine>(&event))
                  logger->info("{}", trim_end(decode_lossy(out->bytes)));
                if (auto* err = std::get_if<StderrLine>(&event))
                  logger->warn("{}", trim_end(decode_lossy(err->bytes)));
              },
          .ended = nullptr};
}

// Answers a command that only succeeds or fails: null, or its error text.
std::function<void(std::optional<std::string>)> change_reply(Bridge::Respond respond) {
  // share() lets the service copy this callback; a success answers with the JSON text null.
  return [respond = std::move(respond).share()](std::optional<std::string> error) {
    if (error) return respond({false, *error});
    respond({true, "null"});
  };
}

// The keychain answers later, so these commands answer when it has.
void register_vault(Bridge& bridge, Vault& vault) {
  bridge.add_async("secret_get", [&vault](const Json& args, Bridge::Respond respond) {
    std::string name;
    try {
      name = text_argument(args, "name");
    } catch (const CommandError& e) {
      // respond can only be called as an rvalue, so it is moved here, and returning leaves nothing
      // to answer later.
      return std::move(respond)({false, e.what()});
    }
    vault.get(std::move(name), [respond = std::move(respond).share()](std::optional<std::string> value) {
      // A found secret goes out as a JSON string, with invalid UTF-8 replaced rather than thrown
      // on; an absent one goes out as null.
      respond({true, value ? Json(*value).dump(-1, ' ', false, Json::error_handler_t::replace) : "null"});
    });
  });
  bridge.add_async("secret_set", [&vault](const Json& args, Bridge::Respond respond) {
    std::string name, value;
    try {
      name = text_argument(args, "name");
      value = text_argument(args, "value");
    } catch (const CommandError& e) {
      return std::move(respond)({false, e.what()});
    }
    vault.set(std::move(name), std::move(value), change_reply(std::move(respond)));
  });
  bridge.add_async("secret_delete", [&vault](const Json& args, Bridge::Respond respond) {
    std::string name;
    try {
      name = text_argument(args, "name");
    } catch (const CommandError& e) {
      return std::move(respond)({false, e.what()});
    }
    vault.remove(std::move(name), change_reply(std::move(respond)));
  });
}

void register_children(Bridge& bridge, const SidecarLaunch& agent, PageChildren& children) {
  bridge.add("child_spawn", [agent, &children](const Json& args) -> Json {
    std::string program = text_argument(args, "program");
    std::vector<std::string> arguments;
    if (args.contains("args")) {
      if (!args["args"].is_array()) throw CommandError("The argument \"args\" must be a list of texts.");
      for (const auto& a : args["args"]) {
        if (!a.is_string()) throw CommandError("The argument \"args\" must be a list of texts.");
        arguments.push_back(a);
      }
    }
    if (!permissions::child_command_allowed(program, arguments, agent.executable.string())) {
      throw CommandError("The page may start only the agent service, with --port and a port number.");
    }
    std::string error;
    // Index 1 is read only after the permission check has accepted the list; the agent gets a
    // fresh random token and logs through log_output.
    auto child = ChildProcess::spawn(agent_command(agent, random_token(), arguments[1]), log_output(), error);
    if (!child) throw CommandError("The agent service could not be started: " + error);
    int pid = child->pid();
    children.add(std::move(child));
    return {{"pid", pid}};
  });
  bridge.add("child_kill", [&children](const Json& args) -> Json {
    if (!args.contains("pid") || !args["pid"].is_number_integer())
      throw CommandError("A process id is needed.");
    // take removes the entry before the kill, so a second kill with the same id fails with the
    // not-started error; kill's own result is not checked.
    auto child = children.take(args["pid"].get<int>());
    if (!child) throw CommandError("That process was not started by this window.");
    child->kill();
    return nullptr;
  });
}

}  // namespace

void PageChildren::add(std::shared_ptr<ChildProcess> child) {
  std::lock_guard lock(lock_);
  // Keyed by pid, so a later child reported with the same id replaces the earlier entry.
  children_[child->pid()] = std::move(child);
}

std::shared_ptr<ChildProcess> PageChildren::take(int pid) {
  std::lock_guard lock(lock_);
  auto it = children_.find(pid);
  if (it == children_.end()) return nullptr;
  auto child = std::move(it->second);
  children_.erase(it);
  return child;
}

void PageChildren::kill_all() {
  std::lock_guard lock(lock_);
  // Each remaining child gets a forced kill and the map is emptied under the lock, so a later take
  // finds nothing.
  for (auto& [pid, child] : children_) child->kill();
  children_.clear();
}

void register_commands(Bridge& bridge, CommandContext context) {
  bridge.add("sidecar_info", [&state = context.sidecar_state](const Json&) -> Json {
    auto ready = state.get();
    if (!ready) return nullptr;
    // With no ready record yet the page gets null; otherwise the record's JSON is passed through
    // its text form into a plain Json value.
    return Json::parse(ready->to_json().dump());
  });
  bridge.add("app_info", [](const Json&) -> Json {
    return {
        {"name", config::kProductName}, {"version", config::kVersion}, {"identifier", config::kIdentifier}};
  });
  bridge.add("deep_link_current", [&links = context.start_links](const Json&) -> Json {
    // An empty start-link list reads as null on the page, not as an empty list.
    if (links.empty()) return nullptr;
    return links;
  });
  register_vault(bridge, context.vault);

  bridge.add("opener_open", [](const Json& args) -> Json {
    return nothing_or_error(opener::open_address(text_argument(args, "url")));
  });
  bridge.add_async("opener_reveal", [](const Json& args, Bridge::Respond respond) {
    std::string path;
    try {
      path = text_argument(args, "path");
    } catch (const CommandError& e) {
      return std::move(respond)({false, e.what()});
    }
    opener::reveal(path, change_reply(std::move(respond)));
  });
  bridge.add_async("dialog_open",
                   [parent = context.parent_window](const Json& args, Bridge::Respond respond) {
                     dialog::OpenOptions options;
                     try {
                       options = dialog::parse_options(args);
                     } catch (const std::exception& e) {
                       return std::move(respond)({false, e.what()});
                     }
                     // Option errors were answered before any dialog opened; whatever the dialog
                     // yields is sent as JSON text.
                     dialog::open(parent(), options, [respond = std::move(respond).share()](Json chosen) {
                       respond({true, chosen.dump()});
                     });
                   });
  // A sign-in finished in the browser: the user comes back to the app without looking for its window.
  bridge.add("window_set_focus", [focus = context.focus_window](const Json&) -> Json {
    focus();
    return nullptr;
  });
  bridge.add("process_restart", [restart = context.restart](const Json&) -> Json {
    restart();
    return nullptr;
  });
  register_children(bridge, context.agent, context.children);
}

}  // namespace tessary
