#pragma once

#include "http/router.hpp"
#include "runs/run_manager.hpp"

namespace tessary::agent::preview {

// What a run's scene checks kept:
//
//   GET  /runs/{id}/smoke/{attempt}         → the picture of the page as that check loaded it (image/jpeg);
//                                             404 when it kept none
//   POST /runs/{id}/xr/{attempt}/accept     → {updated: [fixture paths]}: the replays of that check that
//                                             differed become their fixtures' golden, in the folder the run
//                                             worked in, recorded as a version of the project
void add_check_routes(Router& router, runs::RunManager& runs);

}  // namespace tessary::agent::preview
