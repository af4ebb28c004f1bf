// Runs through the real service, driven by the real engine on the scripted model: the event stream, its
// resumption, restarts, the install queue, undo, ratings and the figures told about runs.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_loop_support.hpp"
#include "agent_process.hpp"
#include "preview/check_store.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::ModelStandin;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::kPatience;
using testing::kToken;
using testing::wait_until;
using testing::write_file;
using Clock = std::chrono::steady_clock;

// Reads a whole file as bytes, with line endings kept exactly. A missing file reads as an empty
// string, because the stream simply fails.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Reply = testing::ReplyOf<Json>;

// What one event stream delivered.
struct Stream {
  // Stays -1 if no response headers ever arrived.
  int status = -1;
  std::string content_type;
  std::vector<std::pair<std::string, Json>> messages;  // the `event:` name and the parsed `data:`
  // Blocks that begin with ':' are the service's keep-alive comments. Tests count them to know the
  // stream is live.
  int heartbeats = 0;
  bool ended_by_service = false;  // the service closed it (rather than the reader stopping)

  // Each message's data must carry a numeric `seq`; a message without one would throw here.
  std::vector<long long> seqs() const {
    std::vector<long long> out;
    for (const auto& [name, data] : messages) out.push_back(data["seq"]);
    return out;
  }
  // Matches the `event:` name, which the tests expect to equal the event's type.
  bool has(const std::string& kind) const {
    for (const auto& [name, data] : messages)
      if (name == kind) return true;
    return false;
  }
};

// Reads the stream at `path` until the service closes it or `enough` says so.
Stream read_stream(std::uint16_t port, const std::string& path,
                   const std::function<bool(const Stream&)>& enough = nullptr) {
  // One client per call, so readers running at the same time do not share a connection.
  httplib::Client client("127.0.0.1", port);
  // kPatience bounds how long a silent stream may be waited on before the read gives up.
  client.set_read_timeout(kPatience);
  Stream stream;
  std::string pending;
  bool stopped = false;
  // The first callback records the status and content type from the headers. The second receives
  // body bytes as they arrive and turns them into messages.
  const auto result = client.Get(
      path,
      [&](const httplib::Response& response) {
        stream.status = response.status;
        stream.content_type = response.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, std::size_t size) {
        // A chunk can end anywhere, even inside a block. Bytes collect in `pending`, and only
        // complete blocks, ended by a blank line, are taken out; the rest waits for the next
        // chunk.
        pending.append(data, size);
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
          const std::string block = pending.substr(0, end);
          pending.erase(0, end + 2);
          // A block starting with ':' is a comment. It is counted as a heartbeat and never added
          // to the messages.
          if (block.rfind(":", 0) == 0) {
            ++stream.heartbeats;
            continue;
          }
          std::string name, data_line;
          std::size_t start = 0;
          // Walks the block line by line. Using `<=` together with `min(find, size)` lets the last
          // line, which has no newline after it, still be read. For "event: text\ndata: {…}", the
          // first pass stops at the newline and the second stops at size; start then becomes size
          // + 1 and the loop ends.
          while (start <= block.size()) {
            const std::size_t stop = std::min(block.find('\n', start), block.size());
            const std::string line = block.substr(start, stop - start);
            if (line.rfind("event: ", 0) == 0) name = line.substr(7);
            if (line.rfind("data: ", 0) == 0) data_line = line.substr(6);
            start = stop + 1;
          }
          // Parsing without exceptions turns a malformed data line into a discarded value instead
          // of throwing inside httplib's callback.
          stream.messages.emplace_back(name, Json::parse(data_line, nullptr, false));
        }
        // Asked after each chunk, not each message. Returning false makes httplib abandon the
        // request.
        stopped = enough && enough(stream);
        return !stopped;
      });
  // A successful result alone is not enough: `stopped` rules out the case where the reader itself
  // ended the stream. So `ended_by_service` is true only when the service closed it.
  stream.ended_by_service = result && !stopped;
  return stream;
}

class RunsHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // A single known file, so runs' writes and reverts can be compared against its starting text.
    write_file(templates_ / "bare-developer" / "index.html", "<p>start</p>\n");
    // Its installation waits for a go-ahead file in its project (the installer sees nothing beside it).
    write_file(templates_ / "waiting-developer" / "package.json",
               R"({"name":"waiting","version":"1.0.0","private":true,"scripts":{"preinstall":)"
               R"("while [ ! -f go ]; do sleep 0.05; done"}})");
    // Set before start so the service takes its templates from this folder.
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    // A heartbeat every 100 ms, so tests that wait for one do not wait long.
    env_["TESSARY_STREAM_HEARTBEAT_MS"] = "100";
    ASSERT_NO_FATAL_FAILURE(start());
    project_ = create_project("bare-developer");
  }

  Reply call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    return testing::reply_of<Json>(send(method, path, body.dump()));
  }

  // A project named after its template.
  std::string create_project(const std::string& template_id) {
    // The template id doubles as the project name. An empty id comes back if the reply has no id.
    return ServiceFixture::create_project(template_id, template_id).value("id", "");
  }

  // The project's folder as the service reports it; an empty path if the reply has none.
  fs::path folder(const std::string& project) {
    return fs::path(call("GET", "/projects/" + project).body.value("path", ""));
  }

  std::string start_run(const std::string& prompt, const std::string& project = "") {
    const Json body{{"prompt", prompt},
                    {"projectId", project.empty() ? project_ : project},
                    {"engine", "pi"},
                    {"provider",
                     {{"provider", "openai"},
                      {"modelId", "standin-small"},
                      {"apiKey", "sk-test-secret"},
                      {"baseUrl", standin_.base_url()}}},
                    {"budget", Json::object()},
                    {"thinking", "low"}};
    const Reply created = call("POST", "/runs", body);
    EXPECT_EQ(created.status, 201) << created.body.dump();
    return created.body.value("runId", "");
  }

  // Polls the run until `done` accepts it or `wait_until` gives up. It returns the last run
  // fetched either way, so callers assert on its state.
  Json wait_run(const std::string& id, const std::function<bool(const Json&)>& done) {
    Json run;
    wait_until([&] {
      run = call("GET", "/runs/" + id).body;
      return run.is_object() && done(run);
    });
    return run;
  }

  // Any of the three end states ends the wait.
  Json wait_end(const std::string& id) {
    return wait_run(id, [](const Json& run) {
      const std::string state = run.value("state", "");
      return state == "completed" || state == "failed" || state == "cancelled";
    });
  }

  // `since` is the last seq already seen, and -1 asks for the whole log. The token travels in the
  // query; a wrong one gives 401, as tested below.
  std::string events_path(const std::string& id, long long since) {
    return "/runs/" + id + "/events?since=" + std::to_string(since) + "&token=" + kToken;
  }

  // Event types in log order. Each log entry holds the event under "event", next to its seq.
  static std::vector<std::string> kinds(const Json& run) {
    std::vector<std::string> out;
    for (const Json& e : run["events"]) out.push_back(e["event"]["type"]);
    return out;
  }

  ModelStandin standin_;
  std::string project_;
};

TEST_F(RunsHttp, StreamsSendTheWholeLogThenLiveEventsAndResumeWithoutRepeats) {
  // Five chunks 40 ms apart keep the model answering for about 200 ms while the readers attach.
  Json slow{{"delay_ms", 40}, {"chunks", Json::array()}};
  for (const char* piece : {"Adding ", "a ", "red ", "cube ", "now."})
    slow["chunks"].push_back({{"text", piece}});
  standin_.play(Json{{"turns", {slow}}});
  const std::string id = start_run("Add a red cube");

  // Two readers of one run at once, from the start.
  auto first = std::async(std::launch::async, [&] { return read_stream(port(), events_path(id, -1)); });
  auto second = std::async(std::launch::async, [&] { return read_stream(port(), events_path(id, -1)); });
  const Stream a = first.get();
  const Stream b = second.get();
  const Json run = wait_end(id);
  ASSERT_EQ(run["state"], "completed") << run.dump();

  const std::size_t count = run["events"].size();
  for (const Stream* stream : {&a, &b}) {
    EXPECT_EQ(stream->status, 200);
    EXPECT_EQ(stream->content_type, "text/event-stream");
    // These readers had no `enough` predicate, so each returned only when the service closed the
    // stream after the run ended.
    EXPECT_TRUE(stream->ended_by_service);
    ASSERT_EQ(stream->messages.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(stream->messages[i].second, run["events"][i]) << i;
      EXPECT_EQ(stream->messages[i].first, run["events"][i]["event"]["type"]) << i;
    }
  }
  // The expected seqs are 0, 1, 2, … with no gap and no repeat.
  std::vector<long long> expected(count);
  for (std::size_t i = 0; i < count; ++i) expected[i] = static_cast<long long>(i);
  EXPECT_EQ(a.seqs(), expected);
  EXPECT_TRUE(a.has("text_delta"));
  // The completed run_state is the last event; after it the service closes the stream.
  EXPECT_EQ(a.messages.back().second["event"], Json({{"type", "run_state"}, {"state", "completed"}}));

  // Resuming after seq 3 repeats nothing; resuming after the end sends nothing, and both end by themselves.
  const Stream resumed = read_stream(port(), events_path(id, 3));
  // since=3 means "after seq 3", so the resumed stream starts at seq 4. With 10 events it sends
  // seqs 4 to 9.
  std::vector<long long> rest(expected.begin() + 4, expected.end());
  EXPECT_EQ(resumed.seqs(), rest);
  EXPECT_TRUE(resumed.ended_by_service);
  // `count - 1` is the last seq, so nothing remains to send. The stream still closes by itself
  // because the run is over.
  const Stream after_end = read_stream(port(), events_path(id, static_cast<long long>(count) - 1));
  EXPECT_TRUE(after_end.messages.empty());
  EXPECT_TRUE(after_end.ended_by_service);

  // The stream wants the token and a run that exists.
  const Stream stranger = read_stream(port(), "/runs/" + id + "/events?since=-1&token=wrong");
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(call("GET", "/runs/nosuch").status, 404);
  const Stream unknown = read_stream(port(), events_path("nosuch", -1));
  EXPECT_EQ(unknown.status, 404);
  // A `since` that is not a number gives 400.
  EXPECT_EQ(read_stream(port(), "/runs/" + id + "/events?since=x&token=" + kToken).status, 400);

  const Json list = call("GET", "/runs?projectId=" + project_ + "&").body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["prompt"], "Add a red cube");
  EXPECT_EQ(list[0]["state"], "completed");
  // The unfiltered list equals the project's list, since this is the test's only run.
  EXPECT_EQ(call("GET", "/runs?").body, list);
}

// A run that was going when the service ended: killed outright, or stopped in order (which also ends its
// open streams).
TEST_F(RunsHttp, ARunThatWasGoingWhenTheServiceEndedComesBackFailedWithItsEvents) {
  // Both ends are tested. SIGKILL gives the service no chance to write anything. SIGTERM lets it
  // end in order. After a restart, the log must look the same either way.
  for (const int signal : {SIGKILL, SIGTERM}) {
    // One text chunk and then a hang: the model never finishes, so the run is still going when the
    // signal arrives.
    standin_.play(Json{{"turns", {{{"chunks", {{{"text", "Thinking"}}}}, {"hang", true}}}}});
    const std::string id = start_run("Add a cube");
    std::promise<void> streaming;
    // A promise may be set only once, and the predicate runs after every chunk, so `told` guards
    // `set_value`.
    bool told = false;
    auto reader = std::async(std::launch::async, [&] {
      return read_stream(port(), events_path(id, -1), [&](const Stream& s) {
        // Waits until text has streamed and a heartbeat has arrived, so the run is mid-answer and
        // the stream is live before the signal.
        if (!told && s.has("text_delta") && s.heartbeats > 0) {
          told = true;
          streaming.set_value();
        }
        // Never stops by itself; the read ends when the service goes away.
        return false;
      });
    });
    ASSERT_EQ(streaming.get_future().wait_for(kPatience), std::future_status::ready);
    agent_->send_signal(signal);
    const Stream seen = reader.get();
    ASSERT_TRUE(agent_->wait_exit());
    // Only SIGTERM is expected to close streams with a failed run_state. After SIGKILL, what was
    // read is not checked.
    if (signal == SIGTERM) {
      EXPECT_TRUE(seen.ended_by_service)
          << seen.messages.back().second.dump() << agent_->err() << agent_->out();
      ASSERT_GE(seen.messages.size(), 2u);
      EXPECT_EQ(seen.messages.back().second["event"]["state"], "failed");
    }

    // Restarts over the same state folder. The run's end must then have been written as part of
    // recovery.
    start();
    const Json run = call("GET", "/runs/" + id).body;
    EXPECT_EQ(run["state"], "failed") << signal;
    const std::vector<std::string> got = kinds(run);
    // The log must end with the error added on recovery and a final run_state. The streamed text
    // before them must still be there.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 2, got.end()),
              (std::vector<std::string>{"error", "run_state"}));
    EXPECT_EQ(run["events"][got.size() - 2]["event"]["message"],
              "The agent service stopped while this run was in progress.");
    EXPECT_NE(std::find(got.begin(), got.end(), "text_delta"), got.end());
    // Nothing the run was given in secret was kept.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "home" / ".tessary" / "runs")) {
      if (!entry.is_regular_file()) continue;
      // The fixture's apiKey must appear in no file kept for any run.
      EXPECT_EQ(read_text(entry.path()).find("sk-test-secret"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(RunsHttp, ARunWaitsQueuedWhileItsProjectInstallsAndCanBeCancelledThere) {
  const std::string waiting = create_project("waiting-developer");
  // The waiting template's preinstall loops until a `go` file appears, which holds the install in
  // `running` as long as the test needs.
  ASSERT_TRUE(
      wait_until([&] { return call("GET", "/projects/" + waiting).body.value("install", "") == "running"; }));
  standin_.play(Json{{"turns", {text_turn("Done.")}}});
  const std::string queued = start_run("Add a cube", waiting);
  // Both runs queue behind the install. Only one turn is scripted, which is enough because one of
  // them is cancelled before it starts.
  const std::string dropped = start_run("Never mind", waiting);

  EXPECT_EQ(call("POST", "/runs/" + dropped + "/cancel").status, 200);
  const Json cancelled = wait_end(dropped);
  EXPECT_EQ(cancelled["state"], "cancelled");
  // A run cancelled while queued logs only two run_state events and never reaches the model.
  EXPECT_EQ(kinds(cancelled), (std::vector<std::string>{"run_state", "run_state"}));
  const Reply again = call("POST", "/runs/" + dropped + "/cancel");
  // Cancelling a run that has already ended is a conflict, not a success.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "This run has already ended.");

  EXPECT_EQ(call("GET", "/runs/" + queued).body["state"], "queued");
  // Creating `go` lets the preinstall loop exit. The install then finishes and the queued run
  // starts.
  write_file(folder(waiting) / "go", "");
  const Json run = wait_end(queued);
  EXPECT_EQ(run["state"], "completed");
  EXPECT_EQ(standin_.requests().size(), 1u);  // only the run that was not cancelled asked the model
}

TEST_F(RunsHttp, AScriptedRunIsUndoneRatedAndCounted) {
  // Two turns each write a file and report usage, then a text turn ends the run. Totals: input 120
  // + 80 = 200, output 42 + 8 = 50, cost 0.0125 + 0.0025 = 0.015. The cache hit rate expected
  // below is 1000 / 1200: the 1000 cache reads over those reads plus the 200 input tokens.
  Json writes =
      tool_turn("call_1", "write_file", {{"file_path", "index.html"}, {"content", "<p>cube</p>\n"}});
  writes["usage"] = {
      {"input", 120}, {"output", 42}, {"cache_read", 1000}, {"cache_write", 0}, {"cost", 0.0125}};
  Json answer = tool_turn("call_2", "write_file", {{"file_path", "src/cube.js"}, {"content", "cube()\n"}});
  answer["usage"] = {{"input", 80}, {"output", 8}, {"cache_read", 0}, {"cache_write", 0}, {"cost", 0.0025}};
  Json done = text_turn("Added a cube.");
  standin_.play(Json{{"turns", {writes, answer, done}}});
  // The prompt has two lines. The feedback payload keeps the whole prompt, while the history
  // message checked later has only "Add a cube".
  const std::string id = start_run("Add a cube\nplease");
  const Json run = wait_end(id);
  ASSERT_EQ(run["state"], "completed") << run.dump(1);
  const fs::path project = folder(project_);
  ASSERT_EQ(read_text(project / "index.html"), "<p>cube</p>\n");

  // Figures read from the log.
  const Json summary = call("GET", "/runs/" + id + "/telemetry").body;
  EXPECT_EQ(summary["engine"], "pi");
  EXPECT_EQ(summary["model"], "standin-small");
  EXPECT_EQ(summary["template"], "bare-developer");
  EXPECT_EQ(summary["host"], "local");
  // The two write_file calls; the text turn adds none.
  EXPECT_EQ(summary["toolCalls"], 2);
  EXPECT_DOUBLE_EQ(summary["costUsd"].get<double>(), 0.015);
  EXPECT_EQ(summary["inputTokens"], 200);
  EXPECT_EQ(summary["outputTokens"], 50);
  const Json usage = call("GET", "/usage?projectId=" + project_).body;
  EXPECT_EQ(usage["total"]["input"], 200);
  EXPECT_DOUBLE_EQ(usage["cacheHitRate"].get<double>(), 1000.0 / 1200.0);
  ASSERT_EQ(usage["runs"].size(), 1u);
  EXPECT_EQ(usage["runs"][0]["runId"], id);
  EXPECT_EQ(usage["byModel"]["standin-small"]["output"], 50);
  // The unfiltered usage equals the project's, since this run is the only one.
  EXPECT_EQ(call("GET", "/usage").body, usage);

  // A rating of the last message.
  long long text_seq = -1;
  for (const Json& e : run["events"])
    if (e["event"]["type"] == "text") text_seq = e["seq"];
  ASSERT_GE(text_seq, 0);
  const Reply rated =
      call("POST", "/runs/" + id + "/feedback",
           Json{{"targetSeq", text_seq}, {"rating", "down"}, {"reasons", {"wrong"}}, {"shared", true}});
  ASSERT_EQ(rated.status, 200) << rated.body.dump();
  EXPECT_EQ(rated.body["event"]["event"]["type"], "feedback");
  // The payload pairs the rated message with the request that led to it.
  EXPECT_EQ(rated.body["payload"]["message"], "Added a cube.");
  EXPECT_EQ(rated.body["payload"]["request"], "Add a cube\nplease");
  // "meh" is not a rating the service accepts.
  EXPECT_EQ(
      call("POST", "/runs/" + id + "/feedback", Json{{"targetSeq", text_seq}, {"rating", "meh"}}).status,
      400);

  // Undo after the first write keeps it; then the whole run goes, except a file changed by hand since.
  long long first_write = -1;
  // The first fragment_update is the write to index.html.
  for (const Json& e : run["events"])
    if (e["event"]["type"] == "fragment_update" && first_write < 0) first_write = e["seq"];
  // afterSeq undoes only what came after that seq. That is the write that created src/cube.js, so
  // the file is deleted and index.html keeps the run's content.
  const Reply later =
      call("POST", "/runs/" + id + "/revert", Json{{"afterSeq", first_write}, {"force", false}});
  EXPECT_EQ(later.body,
            Json::parse(R"({"restored":[],"deleted":["src/cube.js"],"unknown":[],"conflicts":[]})"));
  EXPECT_FALSE(fs::exists(project / "src" / "cube.js"));
  // A hand edit made after the run.
  write_file(project / "index.html", "<p>mine</p>\n");
  // Without force, a file changed since the run is reported as a conflict and left alone. With
  // force it is put back to the text it had before the run.
  const Reply whole = call("POST", "/runs/" + id + "/revert", Json{{"force", false}});
  EXPECT_EQ(whole.body["conflicts"], Json::parse(R"(["index.html"])"));
  const Reply forced = call("POST", "/runs/" + id + "/revert", Json{{"force", true}});
  EXPECT_EQ(forced.body["restored"], Json::parse(R"(["index.html"])"));
  EXPECT_EQ(read_text(project / "index.html"), "<p>start</p>\n");
  std::size_t reverted = 0;
  // Three reverts were asked for, and two `reverted` events are in the log.
  for (const std::string& kind : kinds(call("GET", "/runs/" + id).body)) reverted += kind == "reverted";
  EXPECT_EQ(reverted, 2u);
  const Json versions = call("GET", "/projects/" + project_ + "/history").body;
  // The run's version is expected third in the history, with the prompt's first line as its
  // message.
  ASSERT_TRUE(versions.is_array() && versions.size() >= 3u) << versions.dump();
  EXPECT_EQ(versions[2]["message"], "Add a cube");

  // No check was kept for this run, so there is neither a picture nor anything to accept.
  EXPECT_EQ(call("GET", "/runs/" + id + "/smoke/1").status, 404);
  EXPECT_EQ(call("POST", "/runs/" + id + "/xr/1/accept").status, 404);
}

// What the scene check keeps in the run's folder, as the agent's loop keeps it, served and accepted.
TEST_F(RunsHttp, AKeptCheckPictureIsServedAndItsDifferingReplaysBecomeTheGolden) {
  // A fixture file as the scene check reads it. On accept, only its `golden` and `scene` members
  // may change, and the rest must stay as written here, in the same order.
  const std::string old_fixture =
      R"({"format":"tessary.xrrec","version":1,"device":"metaQuest3","recordedAt":"2026-01-01T00:00:00.000Z",)"
      R"("frames":1,"mode":"immersive-vr","room":null,"golden":"data:image/jpeg;base64,b2xk",)"
      R"("scene":[{"id":"a","type":"Mesh","name":"box","position":[0,1,0]}],"iwer":{"schema":[],"frames":[[0]]}})";
  // The run writes both fixtures into the project, so accept has files to update.
  standin_.play(Json{
      {"turns",
       {tool_turn("w1", "write_file", {{"file_path", "tests/xr/a.xrrec.json"}, {"content", old_fixture}}),
        tool_turn("w2", "write_file", {{"file_path", "tests/xr/b.xrrec.json"}, {"content", old_fixture}}),
        text_turn("Recorded.")}}});
  const std::string id = start_run("Record two fixtures");
  ASSERT_EQ(wait_end(id)["state"], "completed");
  // Run folders live under TESSARY_HOME if the fixture set it, else under .tessary in HOME.
  const fs::path state =
      env_.contains("TESSARY_HOME") ? fs::path(env_["TESSARY_HOME"]) : fs::path(env_["HOME"]) / ".tessary";
  const fs::path run_dir = state / "runs" / id;
  ASSERT_TRUE(fs::is_directory(run_dir));

  // A check result built as the agent's loop would build one, then kept as attempt 2.
  preview::SceneCheckResult check;
  // The explicit length makes the string hold exactly those 13 bytes.
  check.picture = std::string("\xFF\xD8\xFF\xE0 a picture", 13);
  const Json moved = Json::parse(R"([{"id":"a","type":"Mesh","name":"box","position":[0,2,0]}])");
  // Each fixture gives a path, a flag, a line of text, a replayed scene and a picture, in that
  // order. Going by the results below, the flag marks a replay that differs. Fixture a differs, b
  // matches, and the third differs but points outside the project.
  check.fixtures = {
      {"tests/xr/a.xrrec.json", true, "a.xrrec.json: ✗ moved Mesh#box 0,1,0 → 0,2,0", moved,
       "data:image/jpeg;base64,bmV3"},
      {"tests/xr/b.xrrec.json", false, "b.xrrec.json: ✓ scene matches", moved, "data:image/jpeg;base64,bmV3"},
      // Only the fixture files themselves are ever written, whatever the kept replays say.
      {"../outside.xrrec.json", true, "", moved, "data:image/jpeg;base64,bmV3"}};
  // Only attempt 2 exists, so the other attempts asked for below give 404.
  preview::keep_check(run_dir, 2, check);

  const auto picture = send("GET", "/runs/" + id + "/smoke/2");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(picture->body, check.picture);
  for (const char* attempt : {"1", "3", "0", "x", "-1"})
    EXPECT_EQ(call("GET", "/runs/" + id + "/smoke/" + std::string(attempt)).status, 404) << attempt;
  EXPECT_EQ(call("GET", "/runs/nope/smoke/2").status, 404);
  EXPECT_EQ(call("POST", "/runs/" + id + "/xr/1/accept").status, 404);

  // Only fixture a is updated: b did not differ, and the path outside the project is not written.
  const Reply accepted = call("POST", "/runs/" + id + "/xr/2/accept");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.body, Json::parse(R"({"updated":["tests/xr/a.xrrec.json"]})"));
  const fs::path project = folder(project_);
  // Compared as plain JSON: the scene went through the check's own, unordered, JSON.
  using Plain = nlohmann::json;
  const Plain written = Plain::parse(read_text(project / "tests/xr/a.xrrec.json"));
  EXPECT_EQ(written["scene"], Plain::parse(moved.dump()));
  EXPECT_EQ(written["golden"], "data:image/jpeg;base64,bmV3");
  Plain rest = written;
  Plain before = Plain::parse(old_fixture);
  for (Plain* json : {&rest, &before}) {
    json->erase("scene");
    json->erase("golden");
  }
  // Apart from scene and golden, the file is the same JSON as before.
  EXPECT_EQ(rest, before);
  // The field order of the file is kept.
  EXPECT_LT(read_text(project / "tests/xr/a.xrrec.json").find("\"golden\""),
            read_text(project / "tests/xr/a.xrrec.json").find("\"iwer\""));
  // The matching fixture is left byte for byte as the run wrote it.
  EXPECT_EQ(read_text(project / "tests/xr/b.xrrec.json"), old_fixture);
  EXPECT_FALSE(fs::exists(project / "tests/outside.xrrec.json"));
  const Json versions = call("GET", "/projects/" + project_ + "/history").body;
  ASSERT_TRUE(versions.is_array() && !versions.empty()) << versions.dump();
  // The accept is recorded as a project version and listed first.
  EXPECT_EQ(versions[0]["message"], "Accept the replayed XR scenes as the new baseline");

  // A fixture that is gone since the check is a conflict, and nothing else is written.
  fs::remove(project / "tests/xr/a.xrrec.json");
  // Accepting again after fixture a was deleted gives 409.
  EXPECT_EQ(call("POST", "/runs/" + id + "/xr/2/accept").status, 409);
}

}  // namespace
}  // namespace tessary::agent::runs
