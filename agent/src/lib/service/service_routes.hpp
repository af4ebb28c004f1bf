#pragma once

#include "http/router.hpp"
#include "service/service.hpp"
#include "service/service_state.hpp"

namespace tessary::agent {

// The full table of operations; each area adds its own routes here, and every operation of the agent
// interface that no area serves yet answers that it is not available. `service` and `state` must outlive
// the router.
Router build_router(const Service& service, ServiceState& state);

}  // namespace tessary::agent
