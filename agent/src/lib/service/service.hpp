#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "http/router.hpp"

namespace tessary::agent {

// What the route groups share: who the service is and where its things are.
struct Service {
  std::string version;
  std::string install_id;
  std::filesystem::path state_dir;
  std::filesystem::path templates_dir;
  std::filesystem::path home_dir;                      // the user's home folder
  std::optional<std::filesystem::path> projects_root;  // TESSARY_PROJECTS_ROOT, when it was set
};

class ServiceState;

// The full table of operations; each group of routes adds itself here, and every operation of the agent
// interface that no group serves yet answers that it is not available. `service` and `state` must outlive
// the router.
Router build_router(const Service& service, ServiceState& state);

}  // namespace tessary::agent
