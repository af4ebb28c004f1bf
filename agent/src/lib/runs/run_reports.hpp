#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runs/run_manager.hpp"

namespace tessary::agent::runs {

// What the service tells about runs once they have run, all read from their logs.

// The anonymized summary of one run: {engine, model, template, host, state, promptHash, durationMs,
// toolCalls, repairs, approvals, denials, buildFirstPass (when the run checked its build), costUsd,
// inputTokens, outputTokens, fastEdits, codeSearches, compactions}. `template_id` is the project's.
Json run_telemetry(const Run& run, const std::string& template_id);

// Logs the user's rating of one event of the run and returns {event: the `feedback` RunEvent, payload: the
// record for the maker}: the rating with its reasons and comment, and anonymized details (engine, model,
// template, prompt version, experiment, what the agent had done up to the rated event); the rated message and
// the request only when the user chose to share them. Error invalid for a body that is not a rating.
Json give_feedback(Run& run, const Json& body, const std::string& template_id);

// Tokens and cost of the runs (of one project when given): {total: {costUsd, input, output, cacheRead,
// cacheWrite}, cacheHitRate, byModel: {model: {input, output, cacheHitRate, costUsd}}, runs: [{createdAt,
// projectId, engine, model, runId, usage}], crypto: []}. Runs that reported no usage are left out; the
// cache hit rate is the share (0 to 1) of prompt tokens read from the provider's cache, null without any.
Json usage_report(const std::vector<std::shared_ptr<Run>>& runs,
                  const std::optional<std::string>& project_id);

}  // namespace tessary::agent::runs
