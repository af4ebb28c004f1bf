// The page's side of the updater: check, download, install, with progress as `updater-progress` events.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge.hpp"
#include "updater.hpp"

namespace tessary {

// What the host remembers between the page's update calls: the release the last check found and a
// download that passed its signature check. The page never names an address to download.
struct UpdateState {
  std::unique_ptr<Updater> updater;
  std::string disabled_reason;  // why there is no updater
  std::optional<update::Release> found;
  std::optional<VerifiedDownload> downloaded;
};

void register_updater_commands(Bridge& bridge, UpdateState& state);

}  // namespace tessary
