#include "commands.hpp"

#include "config.hpp"

namespace tessary {
namespace {

std::string text_argument(const Bridge::Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) {
    throw CommandError(std::string("The argument \"") + name + "\" must be text.");
  }
  return it->get<std::string>();
}

Bridge::Json nothing_or_error(const std::optional<std::string>& error) {
  if (error) throw CommandError(*error);
  return nullptr;
}

}  // namespace

void register_commands(Bridge& bridge, CommandContext context) {
  bridge.add("sidecar_info", [&state = context.sidecar_state](const Bridge::Json&) -> Bridge::Json {
    auto ready = state.get();
    if (!ready) return nullptr;
    return Bridge::Json::parse(ready->to_json().dump());
  });
  bridge.add("app_info", [](const Bridge::Json&) -> Bridge::Json {
    return {{"name", config::kProductName}, {"version", config::kVersion}, {"identifier", config::kIdentifier}};
  });
  bridge.add("secret_get", [&vault = context.vault](const Bridge::Json& args) -> Bridge::Json {
    auto value = vault.get(text_argument(args, "name"));
    if (!value) return nullptr;
    return *value;
  });
  bridge.add("secret_set", [&vault = context.vault](const Bridge::Json& args) -> Bridge::Json {
    return nothing_or_error(vault.set(text_argument(args, "name"), text_argument(args, "value")));
  });
  bridge.add("secret_delete", [&vault = context.vault](const Bridge::Json& args) -> Bridge::Json {
    return nothing_or_error(vault.remove(text_argument(args, "name")));
  });
  bridge.add("deep_link_current", [&links = context.start_links](const Bridge::Json&) -> Bridge::Json {
    if (links.empty()) return nullptr;
    return links;
  });
}

}  // namespace tessary
