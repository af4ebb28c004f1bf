#pragma once

#include <string>

#include "http/router.hpp"

namespace tessary::agent::runs {

// Tries System One providers on a fixed set of sample commands, as the settings' "Test" does:
//
//   POST /system-one/test   {mode, providers}  → {results: [{ok, label, action, provider, confidenceSource,
//                                                  ms, summary}, …], answered}
//
// `action` is `auto_approve` when the judgement would run the command without asking (through the same
// floor of fixed rules as in a run, as if commands were kept inside the project), else `ask`. `ok` says the
// provider answered and judged the sample as expected. `answered` is false when no provider answered any
// sample; `provider` is then "rules" and `confidenceSource` "none".
// Provider `tessary` is asked at Tessary's hosted service `hosted_url`, as in a run.
void add_system_one_routes(Router& router, std::string hosted_url);

}  // namespace tessary::agent::runs
