/*
 * Builds the service's reports on runs by reading their logged events back: a telemetry summary of
 * one run, a user's rating of one event together with the record passed on with it, and a token
 * and cost report across runs. Every report goes through each_event, which asks the run's log only
 * for the kinds it needs and parses each matching line as an entry with an `event` member. Small
 * helpers read numbers and texts leniently, Tokens sums usage, and the engine, model and prompt
 * hash come from the last non-empty `session` and `context` values. give_feedback alone writes: it
 * appends a `feedback` event and then builds its payload.
 */
#include "runs/run_reports.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "runs/run_events.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent::runs {
namespace {

namespace kind = events::kind;

// Counted in characters, not bytes (see give_feedback).
constexpr std::size_t kMaxComment = 2000;
// The reason codes a rating may carry; any other value refuses the whole rating.
constexpr std::array<const char*, 7> kReasons = {
    "wrong", "broke_app", "ignored_request", "too_slow", "too_expensive", "unsafe", "other"};

// Calls `visit` with every RunEvent of the run whose kind is one of `kinds`, parsing no other.
void each_event(const Run& run, std::initializer_list<std::string_view> kinds,
                const std::function<void(const Json& entry, const Json& event)>& visit) {
  // A line whose entry is not an object or has no `event` is skipped rather than refused, so a
  // damaged line only drops out of the report.
  for (const LoggedEvent& logged : run.log().of_kinds(kinds)) {
    const Json entry = parse_json(logged.line);
    if (entry.is_object() && entry.contains("event")) visit(entry, entry["event"]);
  }
}

// A missing or non-numeric member counts as 0, so a partial usage object adds what it has.
double number(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string text(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Tokens {
  double input = 0, output = 0, cache_read = 0, cache_write = 0, cost = 0;

  // Sums one event's `usage` object; costUsd is summed alongside the token counts.
  void add(const Json& usage) {
    input += number(usage, "input");
    output += number(usage, "output");
    cache_read += number(usage, "cacheRead");
    cache_write += number(usage, "cacheWrite");
    cost += number(usage, "costUsd");
  }
  void add(const Tokens& other) {
    input += other.input;
    output += other.output;
    cache_read += other.cache_read;
    cache_write += other.cache_write;
    cost += other.cost;
  }
  // The share of prompt tokens served from the cache, cacheRead over input plus cacheRead plus
  // cacheWrite: input 200, cacheRead 600 and cacheWrite 200 give 0.6; null when all three are 0,
  // instead of dividing by zero.
  Json hit_rate() const {
    const double prompt = input + cache_read + cache_write;
    return prompt > 0 ? Json(cache_read / prompt) : Json(nullptr);
  }
};

// Token counts are whole numbers; keep them so in JSON.
Json count(double value) {
  // The cast drops any fractional part toward zero, e.g. 12.9 becomes 12.
  return Json(static_cast<long long>(value));
}

// The engine and model of a run: as its `session` event says, else as it was asked.
std::pair<std::string, std::string> engine_and_model(const Run& run) {
  std::string engine = run.record().engine;
  std::string model = run.record().model;
  // A later session event overrides an earlier one, and an empty engine or model leaves the value
  // before it.
  each_event(run, {kind::session}, [&](const Json&, const Json& event) {
    if (!text(event, "engine").empty()) engine = text(event, "engine");
    if (!text(event, "model").empty()) model = text(event, "model");
  });
  return {engine, model};
}

std::string prompt_hash(const Run& run) {
  std::string hash;
  // The last non-empty promptHash of any context event wins; empty when no context event has one.
  each_event(run, {kind::context}, [&](const Json&, const Json& event) {
    if (!text(event, "promptHash").empty()) hash = text(event, "promptHash");
  });
  return hash;
}

// The words a rated event showed.
std::string message_of(const Json& event) {
  // A completion shows its summary, or its status when the summary is empty; any other kind shows
  // nothing.
  const std::string type = text(event, "type");
  if (type == kind::completion) {
    const std::string summary = text(event, "summary");
    return summary.empty() ? text(event, "status") : summary;
  }
  if (type == kind::text) return text(event, "text");
  if (type == kind::error) return text(event, "message");
  return {};
}

}  // namespace

// One pass over the run's events in log order. The duration runs from the first `running` state
// (else from createdAt) to the last terminal state, or to the latest timestamp seen while the run
// has not ended.
Json run_telemetry(const Run& run, const std::string& template_id) {
  const auto [engine, model] = engine_and_model(run);
  long long started = run.record().created_at;
  std::optional<long long> ended;
  long long last = started;
  bool running_seen = false;
  long long tool_calls = 0, repairs = 0, approvals = 0, denials = 0, unanswered = 0, denied = 0;
  long long fast_edits = 0, code_searches = 0, compactions = 0;
  std::optional<bool> build_first_pass;
  Tokens tokens;
  each_event(run,
             {kind::run_state, kind::tool_call, kind::verification, kind::approval_resolved, kind::guardrail,
              kind::usage, kind::fast, kind::completion, kind::error},
             [&](const Json& entry, const Json& event) {
               // An entry without ts reuses the latest timestamp so far, and `last` never moves
               // backwards even when the logged timestamps do.
               const long long ts = entry.value("ts", last);
               last = std::max(last, ts);
               const std::string type = text(event, "type");
               if (type == kind::run_state) {
                 const std::string state = text(event, "state");
                 if (state == "running" && !running_seen) {
                   running_seen = true;
                   started = ts;
                 } else if (is_terminal_state(state)) {
                   ended = ts;
                 }
               } else if (type == kind::tool_call) {
                 ++tool_calls;
               } else if (type == kind::verification) {
                 // Only the first verification sets buildFirstPass, and a missing `pass` counts as
                 // a failure.
                 if (!build_first_pass) build_first_pass = event.value("pass", false);
                 // Each verification past attempt 1 counts as a repair: attempts 1, 2 and 3 give 2
                 // repairs.
                 if (number(event, "attempt") > 1) ++repairs;
               } else if (type == kind::approval_resolved) {
                 const auto approved = event.find("approved");
                 if (approved != event.end() && approved->is_boolean()) {
                   // Increments whichever of the two counters the boolean picks.
                   ++(approved->get<bool>() ? approvals : denials);
                 } else {
                   ++unanswered;
                 }
               } else if (type == kind::guardrail) {
                 if (text(event, "kind") == "permission_denied") ++denied;
               } else if (type == kind::usage) {
                 if (event.contains("usage") && event["usage"].is_object()) tokens.add(event["usage"]);
               } else if (type == kind::fast && event.value("ok", false)) {
                 const std::string fast = text(event, "kind");
                 if (fast == "edit") ++fast_edits;
                 if (fast == "search") ++code_searches;
                 if (fast == "compact") ++compactions;
               }
             });
  // An answer that does not say which way it went: a denial shows as a `permission_denied` guardrail.
  if (unanswered > 0) {
    // Permission-denied guardrails not already matched by explicit denials are taken as denials
    // among the unanswered approvals, capped at their number, and the rest count as approvals: 3
    // unanswered, 1 explicit denial and 2 denied guardrails give 1 more denial and 2 more
    // approvals.
    const long long more_denials = std::min(unanswered, std::max(0LL, denied - denials));
    denials += more_denials;
    approvals += unanswered - more_denials;
  }
  Json out{{"engine", engine},
           {"model", model},
           {"template", template_id.empty() ? Json(nullptr) : Json(template_id)},
           {"host", "local"},
           {"state", run.log().state()}};
  const std::string hash = prompt_hash(run);
  out["promptHash"] = hash.empty() ? Json(nullptr) : Json(hash);
  // Clamped at 0 so that a terminal timestamp earlier than the start gives no negative duration.
  out["durationMs"] = std::max(0LL, ended.value_or(last) - started);
  out["toolCalls"] = tool_calls;
  out["repairs"] = repairs;
  out["approvals"] = approvals;
  out["denials"] = denials;
  // Left out when the run never checked its build.
  if (build_first_pass) out["buildFirstPass"] = *build_first_pass;
  out["costUsd"] = tokens.cost;
  out["inputTokens"] = count(tokens.input);
  out["outputTokens"] = count(tokens.output);
  out["fastEdits"] = fast_edits;
  out["codeSearches"] = code_searches;
  out["compactions"] = compactions;
  return out;
}

// The whole body is checked before anything is written, so a refused rating logs nothing; then the
// feedback event is appended, read back as logged and wrapped with the payload.
Json give_feedback(Run& run, const Json& request, const std::string& template_id) {
  const JsonBody body = JsonBody::parse(request.dump());
  const auto target = body.integer("targetSeq");
  if (!target)
    throw Error(ErrorKind::invalid, "Say which message you rate: targetSeq is the seq of one of its events.");
  // The target must be a seq that exists in this run's log.
  if (!run.log().has_seq(*target)) {
    throw Error(ErrorKind::invalid, "This run has no event " + std::to_string(*target) + " to rate.");
  }
  const std::string rating = body.text("rating").value_or("");
  if (rating != "up" && rating != "down" && rating != "none") {
    throw Error(ErrorKind::invalid, "A rating is \"up\", \"down\" or \"none\".");
  }
  Json reasons = Json::array();
  if (const Json* given = body.array("reasons")) {
    for (const Json& reason : *given) {
      const std::string code = reason.is_string() ? reason.get<std::string>() : std::string();
      // A non-string reason becomes an empty code, which is never in kReasons, so it is refused
      // and shown in its JSON form.
      if (std::find(kReasons.begin(), kReasons.end(), code) == kReasons.end()) {
        throw Error(ErrorKind::invalid, "\"" + (reason.is_string() ? code : reason.dump()) +
                                            "\" is not one of the reasons a rating can give.");
      }
      // Duplicate reasons are dropped, keeping the order in which they were first given.
      if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
  }
  const std::string comment = body.text("comment").value_or("");
  std::size_t characters = 0;
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but
  // counts as one character.
  for (const unsigned char c : comment) characters += (c & 0xC0) != 0x80;
  if (characters > kMaxComment)
    throw Error(ErrorKind::invalid, "A comment can be at most 2000 characters long.");
  const bool shared = body.flag("shared").value_or(false);

  // What the agent had done up to the rated event.
  Json target_event;
  // Tool calls and changed files are counted only up to and including the rated event, in log
  // order.
  long long tool_calls = 0;
  std::set<std::string> files;
  each_event(run,
             {kind::tool_call, kind::fragment_update, kind::text, kind::completion, kind::error,
              kind::tool_result, kind::verification},
             [&](const Json& entry, const Json& event) {
               const long long seq = entry.value("seq", -1LL);
               if (seq == *target) target_event = event;
               // Events after the target are skipped, while the target itself is still counted.
               if (seq > *target) return;
               const std::string type = text(event, "type");
               if (type == kind::tool_call) ++tool_calls;
               if (type == kind::fragment_update) files.insert(text(event, "filePath"));
             });
  // When the target is of a kind not asked for above, its event is taken from the first entry that
  // after(*target - 1) returns.
  if (target_event.is_null()) {
    const auto rest = run.log().after(*target - 1);
    if (!rest.empty()) target_event = Json::parse(rest.front().line)["event"];
  }

  // append returns the new event's seq, and the entry is then read back from the log so the
  // returned event is the one as logged.
  const long long seq = run.log().append(events::feedback({.target_seq = *target,
                                                           .rating = rating,
                                                           .reasons = reasons,
                                                           .comment = comment,
                                                           .shared = body.flag("shared")}));
  Json logged;
  for (const LoggedEvent& entry : run.log().after(seq - 1)) {
    logged = Json::parse(entry.line);
    break;
  }

  const auto [engine, model] = engine_and_model(run);
  const RunRecord& record = run.record();
  const Json asked = run.request();
  const std::string hash = prompt_hash(run);
  Json payload{{"runId", run.id()},
               {"targetSeq", *target},
               {"rating", rating},
               {"reasons", reasons},
               {"comment", comment},
               {"shared", shared},
               {"engine", engine},
               {"model", model},
               {"template", template_id.empty() ? Json(nullptr) : Json(template_id)},
               {"promptHash", hash.empty() ? Json(nullptr) : Json(hash)},
               {"state", run.log().state()},
               {"targetKind", text(target_event, "type")},
               {"toolCalls", tool_calls},
               {"filesChanged", files.size()}};
  // Only the experiment and variant held in the secret-free request record are passed on.
  if (asked.contains("experiment")) payload["experiment"] = asked["experiment"];
  if (asked.contains("variant")) payload["variant"] = asked["variant"];
  // The rated words and the original prompt go out only when the user shared them.
  if (shared) {
    payload["message"] = message_of(target_event);
    payload["request"] = record.prompt;
  }
  return Json{{"event", logged}, {"payload", payload}};
}

// A run with no usage object in its log is skipped entirely and counts toward no total and no
// model.
Json usage_report(const std::vector<std::shared_ptr<Run>>& runs,
                  const std::optional<std::string>& project_id) {
  Tokens total;
  std::map<std::string, Tokens> by_model;
  std::vector<std::pair<long long, Json>> entries;
  for (const auto& run : runs) {
    const RunRecord& record = run->record();
    if (project_id && record.project_id != *project_id) continue;
    Tokens tokens;
    bool reported = false;
    each_event(*run, {"usage"}, [&](const Json&, const Json& event) {
      if (!event.contains("usage") || !event["usage"].is_object()) return;
      tokens.add(event["usage"]);
      reported = true;
    });
    if (!reported) continue;
    const auto [engine, model] = engine_and_model(*run);
    total.add(tokens);
    // Runs whose model is known neither from a session event nor from the record are grouped under
    // "unknown".
    by_model[model.empty() ? "unknown" : model].add(tokens);
    const long long created = record.created_at;
    entries.emplace_back(created, Json{{"createdAt", created},
                                       {"projectId", record.project_id},
                                       {"engine", engine},
                                       {"model", model},
                                       {"runId", run->id()},
                                       {"usage",
                                        {{"input", count(tokens.input)},
                                         {"output", count(tokens.output)},
                                         {"cacheRead", count(tokens.cache_read)},
                                         {"cacheWrite", count(tokens.cache_write)},
                                         {"costUsd", tokens.cost}}}});
  }
  // Newest first by createdAt; stable_sort keeps the given order for runs made at the same
  // millisecond.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json models = Json::object();
  // byModel comes from a std::map, so models appear in name order.
  for (const auto& [model, tokens] : by_model) {
    models[model] = Json{{"input", count(tokens.input)},
                         {"output", count(tokens.output)},
                         {"cacheHitRate", tokens.hit_rate()},
                         {"costUsd", tokens.cost}};
  }
  Json list = Json::array();
  for (auto& [created, entry] : entries) list.push_back(std::move(entry));
  return Json{{"total",
               {{"costUsd", total.cost},
                {"input", count(total.input)},
                {"output", count(total.output)},
                {"cacheRead", count(total.cache_read)},
                {"cacheWrite", count(total.cache_write)}}},
              {"cacheHitRate", total.hit_rate()},
              {"byModel", models},
              {"runs", list},
              {"crypto", Json::array()}};
}

}  // namespace tessary::agent::runs
