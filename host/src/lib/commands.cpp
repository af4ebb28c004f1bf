#include "commands.hpp"

#include "config.hpp"

namespace tessary {

void register_commands(Bridge& bridge, CommandContext context) {
  bridge.add("sidecar_info", [&state = context.sidecar_state](const Bridge::Json&) -> Bridge::Json {
    auto ready = state.get();
    if (!ready) return nullptr;
    return Bridge::Json::parse(ready->to_json().dump());
  });
  bridge.add("app_info", [](const Bridge::Json&) -> Bridge::Json {
    return {{"name", config::kProductName}, {"version", config::kVersion}, {"identifier", config::kIdentifier}};
  });
  bridge.add("deep_link_current", [&links = context.start_links](const Bridge::Json&) -> Bridge::Json {
    if (links.empty()) return nullptr;
    return links;
  });
}

}  // namespace tessary
