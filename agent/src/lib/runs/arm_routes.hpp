#pragma once

#include "http/router.hpp"
#include "runs/arms.hpp"

namespace tessary::agent::runs {

// One prompt on several agents side by side:
//
//   POST   /projects/{id}/fanout             {prompt, arms: [{label, engine?, provider?}], budget?,
//   selection?,
//                                            systemOne?, fast?}  → {arms: [{label, runId} | {label, error}]}
//   GET    /projects/{id}/arms                                   → [ArmRecord, …] oldest first
//   POST   /projects/{id}/arms/{armId}/adopt                     → {adopted: [{kind, path}], version?}
//   DELETE /projects/{id}/arms/{armId}                           → {ok}
void add_arm_routes(Router& router, Arms& arms);

}  // namespace tessary::agent::runs
