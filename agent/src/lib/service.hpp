#pragma once

#include <filesystem>
#include <string>

#include "router.hpp"

namespace tessary::agent {

// What the route groups share: who the service is and where its things are.
struct Service {
  std::string version;
  std::string install_id;
  std::filesystem::path state_dir;
  std::filesystem::path templates_dir;
};

// The full table of operations; each group of routes adds itself here.
Router build_router(const Service& service);

}  // namespace tessary::agent
