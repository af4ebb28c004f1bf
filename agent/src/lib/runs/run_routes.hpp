#pragma once

#include <chrono>

#include "http/router.hpp"
#include "projects/project_store.hpp"
#include "runs/run_manager.hpp"

namespace tessary::agent::runs {

// How long an event stream may stay silent before it sends a comment, so that idle streams stay open.
inline constexpr std::chrono::milliseconds kHeartbeat{15000};
// How long a stream stays open after it has sent the run's last state, for events logged right after it.
inline constexpr std::chrono::milliseconds kLingerAfterEnd{500};

// The projects of the store as the runs see them.
ProjectLookup lookup_in(ProjectStore& store);
// The store's installation changes as the runs wait for them.
InstallWatch installs_of(ProjectStore& store);

// The runs and what is told about them:
//
//   POST /runs                     run request          → {runId} (201)
//   GET  /runs?projectId=&arms=1                        → [RunSummary, …] newest first
//   GET  /runs/{id}                                     → {id, state, projectId, prompt, createdAt, engine,
//                                                          model, events: [RunEvent, …]}
//   GET  /runs/{id}/events?since=&token=                → text/event-stream of RunEvents after `since`
//   POST /runs/{id}/approve        {toolCallId, approved}  → {ok}
//   POST /runs/{id}/steer          {text}               → {ok}
//   POST /runs/{id}/cancel                              → {ok}
//   POST /runs/{id}/revert         {afterSeq?, force?}  → {restored, deleted, unknown, conflicts}
//   POST /runs/{id}/feedback       {targetSeq, rating, reasons?, comment?, shared?}  → {event, payload}
//   GET  /runs/{id}/telemetry                           → the run's summary
//   GET  /usage?projectId=                              → tokens and cost of the runs
//
// The scene check's pictures and replays are served by the preview area (check_routes.hpp).
// TESSARY_STREAM_HEARTBEAT_MS in the service's environment replaces kHeartbeat (for tests).
void add_run_routes(Router& router, RunManager& runs);

}  // namespace tessary::agent::runs
