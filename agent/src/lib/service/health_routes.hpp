#pragma once

#include "http/router.hpp"
#include "service/service.hpp"

namespace tessary::agent {

// GET /health: the readiness probe. Answers {"ok": true, "version": ..., "install": ...}.
void add_health_routes(Router& router, const Service& service);

}  // namespace tessary::agent
