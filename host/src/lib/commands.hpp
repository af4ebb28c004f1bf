// The host commands the page calls through the bridge.
#pragma once

#include <string>
#include <vector>

#include "bridge.hpp"
#include "sidecar.hpp"
#include "vault.hpp"

namespace tessary {

struct CommandContext {
  SidecarState& sidecar_state;
  Vault& vault;
  const std::vector<std::string>& start_links;
};

void register_commands(Bridge& bridge, CommandContext context);

}  // namespace tessary
