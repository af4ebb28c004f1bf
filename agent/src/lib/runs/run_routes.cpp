/*
 * Registers the HTTP routes for runs on a Router: create, list, read, stream events, approve tool
 * calls, steer, cancel, revert, feedback, telemetry and usage. Each handler looks its run up
 * through RunManager, answers with reply_json, and reports bad input by throwing Error with a kind
 * and a message. The events route builds an EventStream, a pull-based body that the run log's
 * subscription wakes. Each pull sends the events after the reader's last seq and a heartbeat
 * comment when the stream is idle, and the stream ends shortly after the run's terminal state has
 * gone out. lookup_in and installs_of wrap a ProjectStore as the project lookup and install-watch
 * callbacks used by the runs.
 */
#include "runs/run_routes.hpp"

#include <charconv>
#include <cstdlib>

#include "http/api.hpp"
#include "http/json_body.hpp"
#include "runs/revert.hpp"
#include "runs/run_reports.hpp"

namespace tessary::agent::runs {
namespace {

using Clock = std::chrono::steady_clock;

// Only a positive integer that fills the whole variable is used. For example, "250" gives 250 ms,
// while "250ms", "0" or "-5" fall back to kHeartbeat. It is read once per add_event_stream call,
// so later changes to the environment do not reach that router.
std::chrono::milliseconds heartbeat_interval() {
  if (const char* text = std::getenv("TESSARY_STREAM_HEARTBEAT_MS")) {
    long long ms = 0;
    const std::string_view value(text);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // Comparing end with the string's end rejects trailing characters that from_chars would
    // otherwise leave unparsed.
    if (error == std::errc() && end == value.data() + value.size() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
  return kHeartbeat;
}

Json ok() {
  return Json{{"ok", true}};
}

// The project's template, else the one the run was started in.
std::string template_of(const RunManager& runs, const Run& run) {
  if (const auto project = runs.project(run.record().project_id)) return project->template_id;
  return run.record().template_id;
}

// One reader's stream of a run's events: the log after `since`, then each event as the log gets it, a
// comment when nothing was sent for a heartbeat, and the end a little after the run's last state (or at
// once when the service closes the log). It holds no thread: the log wakes it.
class EventStream final : public StreamBody {
 public:
  // `since` is the seq of the last event the reader already holds. sent_ starts there, so
  // log.after(sent_) yields only newer events.
  EventStream(std::shared_ptr<Run> run, long long since, std::shared_ptr<void> open,
              std::chrono::milliseconds heartbeat)
      : run_(std::move(run)), sent_(since), open_(std::move(open)), heartbeat_(heartbeat) {}
  // A subscription exists only once start() has run, so a stream dropped before start unsubscribes
  // nothing.
  ~EventStream() override {
    if (subscription_) run_->log().unsubscribe(*subscription_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // last_write_ is reset here so that the first heartbeat is timed from when streaming begins, not
  // from construction.
  void start(std::function<void()> wake) override {
    subscription_ = run_->log().subscribe(std::move(wake));
    last_write_ = Clock::now();
  }

  Pull pull(Clock::time_point now) override {
    RunLog& log = run_->log();
    Pull pull;
    // Each event is framed as "event: <kind>\ndata: <line>\n\n". sent_ advances to each event's
    // seq, so the next pull resumes after the last event written.
    for (const LoggedEvent& event : log.after(sent_)) {
      pull.data += "event: ";
      pull.data += event.kind;
      pull.data += "\ndata: ";
      pull.data += event.line;
      pull.data += "\n\n";
      sent_ = event.seq;
    }
    // The run's last state has gone out (or the reader had it already).
    if (!ended_ && is_terminal_state(log.state()) && log.last_seq() <= sent_) ended_ = now;
    // A heartbeat goes out only on a pull that has no events and only after a full heartbeat_ of
    // silence. A line starting with ':' is a comment to event-stream readers.
    if (pull.data.empty() && now - last_write_ >= heartbeat_) pull.data = ": heartbeat\n\n";
    if (!pull.data.empty()) last_write_ = now;
    // A closed log ends the stream at once, but only after everything up to last_seq has been
    // sent.
    const bool closed = log.closed() && log.last_seq() <= sent_;
    // Otherwise the stream ends kLingerAfterEnd after ended_. For example, with ended_ at t, a
    // pull at t+200 ms keeps it open and a pull at t+500 ms ends it.
    pull.done = closed || (ended_ && now - *ended_ >= kLingerAfterEnd);
    pull.next = last_write_ + heartbeat_;
    // The next wake is the heartbeat deadline or the end of the linger, whichever comes first.
    // With a 15000 ms heartbeat, a last write at t and ended_ at t+100, next is t+600.
    if (ended_) pull.next = std::min(*pull.next, *ended_ + kLingerAfterEnd);
    return pull;
  }

 private:
  const std::shared_ptr<Run> run_;
  long long sent_;
  const std::shared_ptr<void> open_;  // counts the stream as open while it lives
  const std::chrono::milliseconds heartbeat_;
  // Holds the id returned by subscribe in start(); it stays empty until then.
  std::optional<std::uint64_t> subscription_;
  Clock::time_point last_write_ = Clock::now();
  std::optional<Clock::time_point> ended_;  // when the run's last state went out
};

// The route accepts Access::HeaderOrQuery, so its token may also arrive as a "token" query
// parameter.
void add_event_stream(Router& router, RunManager& runs) {
  const auto heartbeat = heartbeat_interval();
  router.get(
      "/runs/{id}/events",
      [&runs, heartbeat](const RouteRequest& req, HttpResponse& res) {
        auto run = runs.find(req.param("id"));
        // -1 means no event is held yet; an absent or empty `since` keeps it.
        long long since = -1;
        if (const auto text = req.query("since"); text && !text->empty()) {
          const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), since);
          // A value that is not a whole integer is rejected. Integers below -1 are clamped to -1
          // when the stream is built.
          if (error != std::errc() || end != text->data() + text->size()) {
            throw Error(ErrorKind::invalid, "since is the seq of the last event already held (-1 for none).");
          }
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_stream(std::make_shared<EventStream>(std::move(run), std::max(since, -1LL),
                                                     runs.stream_opened(), heartbeat),
                       "text/event-stream");
      },
      Access::HeaderOrQuery);
}

}  // namespace

// Store errors of kind not_found or invalid mean no such project (nullopt); any other error
// propagates. Missing fields take defaults: the asked id, empty name, template and path, and
// install "done". The store is captured by reference and must outlive the lookup.
ProjectLookup lookup_in(ProjectStore& store) {
  return [&store](const std::string& id) -> std::optional<ProjectInfo> {
    Json project;
    try {
      project = store.get(id);
    } catch (const Error& error) {
      if (error.kind() == ErrorKind::not_found || error.kind() == ErrorKind::invalid) return std::nullopt;
      throw;
    }
    return ProjectInfo{project.value("id", id), project.value("name", ""), project.value("template", ""),
                       project.value("install", "done"), std::filesystem::path(project.value("path", ""))};
  };
}

InstallWatch installs_of(ProjectStore& store) {
  // Forwards the callback to the store's watch_installs and returns its result; the store must
  // outlive this function.
  return [&store](std::function<void()> changed) { return store.watch_installs(std::move(changed)); };
}

// Every handler captures runs by reference, so the RunManager must outlive the router.
void add_run_routes(Router& router, RunManager& runs) {
  router.post("/runs", [&runs](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    reply_json(res, Json{{"runId", runs.create(parse_run_request(body.json()))}}, 201);
  });

  router.get("/runs", [&runs](const RouteRequest& req, HttpResponse& res) {
    const auto project = req.query("projectId");
    const auto arms = req.query("arms");
    // An empty projectId counts as absent, and arms is on only for "1" or "true".
    reply_json(res, runs.list(project && !project->empty() ? project : std::nullopt,
                              arms && (*arms == "1" || *arms == "true")));
  });

  router.get("/runs/{id}", [&runs](const RouteRequest& req, HttpResponse& res) {
    const auto run = runs.find(req.param("id"));
    const RunRecord& record = run->record();
    Json head{{"id", run->id()},         {"state", run->log().state()},    {"projectId", record.project_id},
              {"prompt", record.prompt}, {"createdAt", record.created_at}, {"engine", record.engine},
              {"model", record.model}};
    // The log is sent as it was written, without reading it back.
    std::string body = head.dump();
    // head.dump() ends with '}'. Removing it and appending the events array joins the stored log
    // text verbatim, e.g. {"id":"a",…} becomes {"id":"a",…,"events":[…]}. The comma is valid
    // because head always has fields.
    body.pop_back();
    body += ",\"events\":";
    body += run->log().events_json();
    body += '}';
    res.status = 200;
    res.set_content(body, "application/json");
  });

  add_event_stream(router, runs);

  router.post("/runs/{id}/approve", [&runs](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    const std::string call = body.required_text("toolCallId");
    const auto approved = body.flag("approved");
    // The flag must be given explicitly; leaving it out is an error, never a default.
    if (!approved)
      throw Error(ErrorKind::invalid, "Say whether the tool call is allowed: \"approved\" is true or false.");
    runs.approve(req.param("id"), call, *approved);
    reply_json(res, ok());
  });

  router.post("/runs/{id}/steer", [&runs](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // A missing text is passed on as an empty string.
    runs.steer(req.param("id"), body.text("text").value_or(""));
    reply_json(res, ok());
  });

  router.post("/runs/{id}/cancel", [&runs](const RouteRequest& req, HttpResponse& res) {
    runs.cancel(req.param("id"));
    reply_json(res, ok());
  });

  router.post("/runs/{id}/revert", [&runs](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    // afterSeq is optional and passed on as it is; force defaults to false.
    const auto after = body.integer("afterSeq");
    const bool force = body.flag("force").value_or(false);
    const auto run = runs.find(req.param("id"));
    if (!is_terminal_state(run->log().state())) {
      throw Error(ErrorKind::conflict, "This run is still going. Cancel it or let it end before undoing it.");
    }
    // An arm's run is undone in the arm's copy, which is where it wrote.
    if (const std::string& workspace = run->record().workspace; !workspace.empty()) {
      // The arm's copy must still exist as a directory; otherwise not_found is thrown before
      // anything is reverted.
      if (!std::filesystem::is_directory(workspace))
        throw Error(ErrorKind::not_found, "The arm of this run was discarded, so there is nothing to undo.");
      reply_json(res, revert_run(*run, workspace, after, force));
      return;
    }
    // A run without a workspace is reverted in its project's folder, which must still be known.
    const auto project = runs.project(run->record().project_id);
    if (!project)
      throw Error(ErrorKind::not_found, "The project of this run is gone, so there is nothing to undo.");
    reply_json(res, revert_run(*run, project->folder, after, force));
  });

  router.post("/runs/{id}/feedback", [&runs](const RouteRequest& req, HttpResponse& res) {
    const JsonBody body(req.http);
    const auto run = runs.find(req.param("id"));
    // Feedback and telemetry both use the template resolved by template_of.
    reply_json(res, give_feedback(*run, body.json(), template_of(runs, *run)));
  });

  router.get("/runs/{id}/telemetry", [&runs](const RouteRequest& req, HttpResponse& res) {
    const auto run = runs.find(req.param("id"));
    reply_json(res, run_telemetry(*run, template_of(runs, *run)));
  });

  router.get("/usage", [&runs](const RouteRequest& req, HttpResponse& res) {
    auto project = req.query("projectId");
    // A non-empty projectId must name an existing project. An empty one is reset, so the report
    // covers all runs.
    if (project && !project->empty()) {
      if (!runs.project(*project))
        throw Error(ErrorKind::not_found, "There is no project with the id " + *project + ".");
    } else {
      project.reset();
    }
    reply_json(res, usage_report(runs.all(), project));
  });
}

}  // namespace tessary::agent::runs
