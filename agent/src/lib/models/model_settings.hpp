#pragma once

#include <filesystem>

#include "http/router.hpp"

namespace tessary::agent::runs {

// What the service keeps and tells about models and engines:
//
//   GET /setup                     → the setup record {by, engine, models, account?, updatedAt}, or {} before
//                                    one was written
//   PUT /setup  {by?, engine, models?, account?: {provider, modelId, baseUrl?}}
//                                  → the record as stored (state folder, setup.json; `by` defaults to "app";
//                                    members other than these are not kept, so no key is ever written)
//   GET /models/tessary            → the hosted agent's offer: see hosted_agent.hpp
//   GET /models/{provider}?refresh=1&baseUrl=…
//                                  → {provider, models: [ids]}: the provider's own list, kept ten minutes
//                                    (refresh=1 asks again). `custom` takes `baseUrl`, else the setup
//                                    record's custom account address (`routstr` has a route of its own,
//                                    with the wallets). The key is
//                                    the one the last run on that provider brought (kept in memory only).
//                                    502 with the reason when the provider cannot be reached or refuses.
//   GET /engines?refresh=1         → [{id, label, status, checks: [{code, level, message}], models, flow?}]
//                                    for `pi` (always ready), `claude-code` and `codex` (status "fail" and a
//                                    check "{claude|codex}_missing" when their command is neither installed
//                                    by the service nor on PATH; else "_auth_required" or "_ready", and
//                                    "_version"); `flow` is the engine's install or sign-in (engine_flows)
//   POST /engines/{engine}/install, /login, /login/code, /cancel, /logout: see engine_flows.hpp
// Keeps the setup record in `state_dir`.
void add_model_settings_routes(Router& router, const std::filesystem::path& state_dir);

}  // namespace tessary::agent::runs
