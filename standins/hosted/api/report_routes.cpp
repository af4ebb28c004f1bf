// What clients report (feedback on answers, run summaries, error reports), the experiment a run takes part
// in, and the model leaderboard that run summaries feed. Bodies are checked strictly: a client drops an item
// for good when the answer is 400 or 422 and names what is "invalid" or "required", so those words appear in
// every such message. Test-control reads under /standin/ list what arrived, oldest first.

#include <algorithm>
#include <cmath>
#include <string>

#include "routes.hpp"
#include "rules.hpp"
#include "sql.hpp"

namespace hosted::api {
namespace {

// Error reports: at most 10 per request, each at most 16 KiB once serialized.
inline constexpr std::size_t kMaxReportsPerRequest = 10;
inline constexpr std::size_t kMaxReportBytes = 16 * 1024;
// Limits on the compact JSON dump of a whole body, not on the raw request bytes: 64 KiB for
// feedback, 16 KiB for run summaries.
inline constexpr std::size_t kMaxFeedbackBytes = 64 * 1024;
inline constexpr std::size_t kMaxTelemetryBytes = 16 * 1024;
// Upper bound, in bytes of the string, for each text that require_text checks.
inline constexpr std::size_t kMaxShortText = 200;
// Each /standin/ read returns at most the newest 1000 rows.
inline constexpr std::size_t kMaxStandinRows = 1000;
// Runs of a template the leaderboard needs before it ranks that template on its own.
inline constexpr std::int64_t kMinRunsForTemplate = 5;

// Fails 422 naming it required when the field is missing or null, and invalid when it is not a
// non-empty string of at most 200 bytes.
void require_text(const Json& body, const char* name, const std::string& what) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) fail(422, what + " is invalid: " + name + " is required.");
  if (!found->is_string() || found->get<std::string>().empty() ||
      found->get<std::string>().size() > kMaxShortText) {
    fail(422, what + " is invalid: " + name + " must be a short text.");
  }
}

void optional_count(const Json& body, const char* name, const std::string& what) {
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return;
  // Any JSON number passes, fractions included, as long as it is at least 0; a missing or null
  // field is accepted.
  if (!found->is_number() || found->get<double>() < 0) {
    fail(422, what + " is invalid: " + name + " must be a number of at least 0.");
  }
}

void check_feedback(const Json& body) {
  const std::string what = "The feedback";
  // The size test comes first, so an oversized body is rejected before any field check.
  if (body.dump().size() > kMaxFeedbackBytes) fail(422, what + " is invalid: it is too large.");
  require_text(body, "runId", what);
  const auto seq = body.find("targetSeq");
  if (seq == body.end() || seq->is_null()) fail(422, what + " is invalid: targetSeq is required.");
  // targetSeq must be a JSON integer; 3.0 is a float and fails.
  if (!seq->is_number_integer() || seq->get<std::int64_t>() < 0) {
    fail(422, what + " is invalid: targetSeq must be a whole number of at least 0.");
  }
  const auto rating = body.find("rating");
  if (rating == body.end() || rating->is_null()) fail(422, what + " is invalid: rating is required.");
  // The comparisons with the literals run only after is_string has passed.
  if (!rating->is_string() || (*rating != "up" && *rating != "down" && *rating != "none")) {
    fail(422, what + " is invalid: rating must be up, down or none.");
  }
  // reasons and comment are optional; only a present, non-null value of the wrong type fails, and
  // list items are not checked.
  if (body.contains("reasons") && !body["reasons"].is_null() && !body["reasons"].is_array()) {
    fail(422, what + " is invalid: reasons must be a list.");
  }
  if (body.contains("comment") && !body["comment"].is_null() && !body["comment"].is_string()) {
    fail(422, what + " is invalid: comment must be text.");
  }
}

void check_summary(const Json& body) {
  const std::string what = "The run summary";
  if (body.dump().size() > kMaxTelemetryBytes) fail(422, what + " is invalid: it is too large.");
  require_text(body, "engine", what);
  require_text(body, "state", what);
  require_text(body, "appVersion", what);
  // These four may be absent or null; when present they must be strings.
  for (const char* name : {"model", "template", "host", "promptHash"}) {
    if (body.contains(name) && !body[name].is_null() && !body[name].is_string()) {
      fail(422, what + " is invalid: " + name + " must be text.");
    }
  }
  // durationMs is the one required count; the loop below then checks it and the optional counts as
  // numbers of at least 0.
  if (!body.contains("durationMs") || body["durationMs"].is_null()) {
    fail(422, what + " is invalid: durationMs is required.");
  }
  for (const char* name : {"durationMs", "toolCalls", "repairs", "approvals", "denials", "costUsd",
                           "inputTokens", "outputTokens", "fastEdits", "codeSearches", "compactions"}) {
    optional_count(body, name, what);
  }
}

// A finished summary adds one run to the leaderboard rows of its template and of all templates.
void count_run(Db* db, const Json& summary) {
  // A summary without a text model, or with a state other than completed, failed or cancelled, is
  // stored but never counted.
  const std::string model =
      summary.value("model", Json(nullptr)).is_string() ? summary["model"].get<std::string>() : "";
  if (model.empty()) return;
  const std::string state = summary["state"].get<std::string>();
  if (state != "completed" && state != "failed" && state != "cancelled") return;
  const std::string template_id =
      summary.value("template", Json(nullptr)).is_string() ? summary["template"].get<std::string>() : "";
  // costUsd falls back to 0 when absent.
  const double usd = summary.value("costUsd", 0.0);
  // Only completed counts as finished; failed and cancelled add a run without a finish.
  const std::int64_t finished = state == "completed" ? 1 : 0;
  // The empty template row holds totals over all templates. A completed run of template t costing
  // 0.2 upserts ("", model) and (t, model), each gaining runs +1, finished +1 and usd_total +0.2.
  std::vector<std::string> rows{""};
  if (!template_id.empty()) rows.push_back(template_id);
  for (const std::string& row : rows) {
    Statement(
        db,
        "INSERT INTO api_leaderboard (template, model, runs, finished, usd_total) VALUES (?1, ?2, 1, ?3, ?4) "
        "ON CONFLICT (template, model) DO UPDATE SET runs = runs + 1, finished = finished + ?3, "
        "usd_total = usd_total + ?4")
        .bind(row, model, finished, usd)
        .run();
  }
}

Reply feedback(const Call& call) {
  const Json body = call.body();
  check_feedback(body);
  // The body is stored as its compact dump, which the /standin/feedback read parses back.
  Statement(call.db, "INSERT INTO api_feedback (user_id, body, received_at) VALUES (?1, ?2, ?3)")
      .bind(call.user().id, body.dump(), now_ms())
      .run();
  return {Json::object(), 204};
}

Reply telemetry(const Call& call) {
  const Json body = call.body();
  check_summary(body);
  Statement(call.db, "INSERT INTO api_telemetry (user_id, body, received_at) VALUES (?1, ?2, ?3)")
      .bind(call.user().id, body.dump(), now_ms())
      .run();
  // The raw summary is stored before the leaderboard changes; check_summary has already made sure
  // state is a string, which count_run reads without checking.
  count_run(call.db, body);
  return {Json::object(), 204};
}

Reply errors(const Call& call) {
  const Json body = call.body();
  const auto reports = body.find("reports");
  if (reports == body.end() || reports->is_null())
    fail(422, "The error reports are invalid: reports is required.");
  if (!reports->is_array()) fail(422, "The error reports are invalid: reports must be a list.");
  if (reports->size() > kMaxReportsPerRequest) {
    fail(422, "The error reports are invalid: send at most " + std::to_string(kMaxReportsPerRequest) +
                  " at a time.");
  }
  // Every report is checked before any is stored, so one bad report rejects the whole batch with
  // nothing written.
  for (const Json& report : *reports) {
    if (!report.is_object()) fail(422, "The error reports are invalid: each report must be an object.");
    if (report.dump().size() > kMaxReportBytes)
      fail(422, "The error reports are invalid: a report is too large.");
  }
  for (const Json& report : *reports) {
    Statement(call.db, "INSERT INTO api_error_reports (body, received_at) VALUES (?1, ?2)")
        .bind(report.dump(), now_ms())
        .run();
  }
  return {Json::object(), 204};
}

Reply assignment(const Call& call) {
  const Account& user = call.user();
  const std::string engine = call.query("engine");
  // A missing engine is 400; a missing template is the empty string and so matches only
  // experiments with an empty template.
  if (engine.empty()) fail(400, "engine is required.");
  const std::string template_id = call.query("template");
  // The most specific active experiment that matches wins; an empty engine or template matches any.
  Statement select(call.db,
                   "SELECT id, arms FROM api_experiments WHERE active = 1 AND (engine = '' OR engine = ?1) "
                   "AND (template = '' OR template = ?2) "
                   "ORDER BY (engine <> '') + (template <> '') DESC, rowid LIMIT 1");
  // Specificity counts the set fields: an experiment naming both engine and template scores 2 and
  // beats one naming only the engine (1) or neither (0); ties go to the earliest rowid.
  select.bind(engine, template_id);
  if (!select.step()) return {Json{{"experiment", nullptr}, {"arm", nullptr}}};
  const std::string experiment = select.text(0);
  const Json arms = Json::parse(select.text(1), nullptr, false);
  // Stored arms that are not a non-empty JSON list answer as if no experiment applied.
  if (!arms.is_array() || arms.empty()) return {Json{{"experiment", nullptr}, {"arm", nullptr}}};
  // arm_index picks the arm from the account id, experiment id and arm count; missing arm or
  // variant fields become empty text and missing prompts an empty list.
  const Json& arm = arms[arm_index(user.id, experiment, arms.size())];
  return {Json{{"experiment", experiment},
               {"arm", arm.value("arm", "")},
               {"variant", arm.value("variant", "")},
               {"prompts", arm.value("prompts", Json::array())}}};
}

// The best model of one leaderboard scope: the highest share of finished runs, then the lowest cost per run.
std::optional<Json> best_in(Db* db, const std::string& template_id, std::int64_t min_runs) {
  // CAST keeps the finished share from being whole-number division; runs >= min_runs keeps the
  // divisor above zero whenever min_runs is at least 1.
  Statement select(
      db,
      "SELECT model, runs, finished, usd_total FROM api_leaderboard WHERE template = ?1 AND runs >= ?2 "
      "ORDER BY CAST(finished AS REAL) / runs DESC, usd_total / runs ASC, model LIMIT 1");
  select.bind(template_id, min_runs);
  if (!select.step()) return std::nullopt;
  const auto runs = static_cast<double>(select.integer(1));
  const double finished = static_cast<double>(select.integer(2)) / runs;
  const double usd = select.real(3) / runs;
  // Rounding: 2 of 3 runs finished gives 0.6667 and round(666.7)/1000 = 0.667; 0.5 USD over 3 runs
  // gives 0.1667 to four places.
  return Json{{"model", select.text(0)},
              {"finished", std::round(finished * 1000) / 1000},
              {"usd", std::round(usd * 10000) / 10000}};
}

Reply leaderboard(const Call& call) {
  const std::string template_id = call.query("template");
  if (!template_id.empty()) {
    // A template is ranked on its own only when some model has at least 5 runs of it; otherwise
    // the overall row of any model with one run or more is used.
    if (auto best = best_in(call.db, template_id, kMinRunsForTemplate)) {
      (*best)["scope"] = "template";
      return {*best};
    }
  }
  if (auto best = best_in(call.db, "", 1)) {
    (*best)["scope"] = "overall";
    return {*best};
  }
  // With no counted runs at all, every field is null.
  return {Json{{"model", nullptr}, {"scope", nullptr}, {"finished", nullptr}, {"usd", nullptr}}};
}

// Test control: what arrived in one table, oldest first, each as it was sent.
Handler arrived(const char* sql, bool with_user) {
  // The handler keeps the SQL text; each call binds the row limit as ?1 and reads body,
  // received_at and, when with_user, user_id in that order.
  return [sql, with_user](const Call& call) {
    Json items = Json::array();
    Statement select(call.db, sql);
    select.bind(static_cast<std::int64_t>(kMaxStandinRows));
    while (select.step()) {
      // Parsing does not throw on a stored body that no longer parses, so one bad row does not
      // fail the whole read.
      Json item{{"body", Json::parse(select.text(0), nullptr, false)}, {"receivedAt", select.integer(1)}};
      if (with_user) item["userId"] = select.text(2);
      items.push_back(std::move(item));
    }
    return Reply{items};
  };
}

}  // namespace

void add_report_routes(httplib::Server& server, const ApiContext& context) {
  server.Post("/api/feedback", route(context, Auth::required, feedback));
  server.Post("/api/telemetry", route(context, Auth::required, telemetry));
  // Error reports need no token; feedback, telemetry and assignment need one, and the leaderboard
  // works either way.
  server.Post("/api/errors", route(context, Auth::none, errors));
  server.Get("/api/experiments/assignment", route(context, Auth::required, assignment));
  server.Get("/api/leaderboard", route(context, Auth::optional, leaderboard));
  // The inner query keeps the newest 1000 rows by seq, and the outer one puts them back oldest
  // first.
  server.Get(
      "/standin/feedback",
      route(context, Auth::none,
            arrived("SELECT body, received_at, user_id FROM (SELECT * FROM api_feedback ORDER BY seq DESC "
                    "LIMIT ?1) ORDER BY seq",
                    true)));
  server.Get(
      "/standin/telemetry",
      route(context, Auth::none,
            arrived("SELECT body, received_at, user_id FROM (SELECT * FROM api_telemetry ORDER BY seq DESC "
                    "LIMIT ?1) ORDER BY seq",
                    true)));
  server.Get("/standin/errors",
             route(context, Auth::none,
                   arrived("SELECT body, received_at FROM (SELECT * FROM api_error_reports ORDER BY seq DESC "
                           "LIMIT ?1) ORDER BY seq",
                           false)));
}

}  // namespace hosted::api
