#pragma once

// The hosted API's tables. Each entry is one migration step, applied once and in order after the stand-in's
// own; a step, once released, never changes (a change is a new step), so an existing data folder upgrades.

#include <string>
#include <vector>

namespace hosted::api {

const std::vector<std::string>& api_migrations();

}  // namespace hosted::api
