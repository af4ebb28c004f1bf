// Fast mode in the built-in agent: elided writes placed by the hosted service, code search offered only in
// Fast mode, long command output shortened, and every failure of the hosted service falling back without
// ending the run. The hosted service is played by a small server in the test.

#include "agent/fast_mode.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "agent_loop_support.hpp"
#include "refusing_port.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::read_text;
using loop_testing::request_messages;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

// The hosted service's Fast mode routes. Each answers what the test set for it (by default a refusal), and
// keeps what each request brought.
class HostedFast {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    Json body;
  };

  HostedFast() {
    // All three routes share one handler. It records the request, then looks up the answer by the
    // request's path. A route the test never answered gets 503 with "resting" in the error, and
    // the failed search and compact tests look for that.
    for (const char* route : {"/api/fast/apply", "/api/fast/search", "/api/fast/compact"}) {
      server_.Post(route, [this](const httplib::Request& req, httplib::Response& res) {
        // The server thread appends here while the test thread may call answer() or seen(), so
        // every touch of the shared state takes this lock.
        std::lock_guard lock(mutex_);
        seen_.push_back(
            {req.path, req.get_header_value("Authorization"), Json::parse(req.body, nullptr, false)});
        const auto answer = answers_.find(req.path);
        if (answer == answers_.end()) {
          res.status = 503;
          res.set_content(R"({"error":"Fast mode is resting"})", "application/json");
          return;
        }
        res.status = answer->second.first;
        res.set_content(answer->second.second.dump(), "application/json");
      });
    }
    // Binding before listening fixes the port, so address() is valid as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // This blocks until the server thread is really serving, so a run started right after
    // construction cannot reach a port nobody is listening on yet.
    testing::wait_until([this] { return server_.is_running(); });
  }
  ~HostedFast() {
    // stop() has to come first: listen_after_bind only returns once the server is stopped, and
    // join would wait for ever otherwise.
    server_.stop();
    thread_.join();
  }
  // The handlers capture this, so a copy would share a server whose callbacks point at the
  // original.
  HostedFast(const HostedFast&) = delete;
  HostedFast& operator=(const HostedFast&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A later answer for the same route replaces the earlier one.
  void answer(const std::string& route, int status, Json body) {
    std::lock_guard lock(mutex_);
    answers_[route] = {status, std::move(body)};
  }
  // Returns a filtered copy, so the caller can inspect it while the server thread keeps adding
  // records.
  std::vector<Seen> seen(const std::string& route) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& seen : seen_)
      if (seen.path == route) out.push_back(seen);
    return out;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Mutable so that the const seen() can still lock it.
  mutable std::mutex mutex_;
  // Keyed by request path. Each entry holds the HTTP status and the JSON body to send.
  std::map<std::string, std::pair<int, Json>> answers_;
  std::vector<Seen> seen_;
};

using testing::RefusingPort;

// A component long enough to be written as an elided edit.
std::string long_component() {
  // One header line, 70 plant lines, the return and the closing brace make 73 lines.
  std::string text = "export function Garden() {\n";
  for (int i = 0; i < 70; ++i)
    text += "  const plant" + std::to_string(i) + " = usePlant(" + std::to_string(i) + ");\n";
  text += "  return <group />;\n}\n";
  return text;
}

// A marker line followed by only the changed return and the closing brace. The
// merged_file_still_elided case sends this same text back as the "merged" result.
const std::string kElided = "// ... existing code ...\n  return <group name=\"garden\" />;\n}\n";

class FastRun : public ::testing::Test {
 protected:
  FastRun() {
    settings.hosted_url = hosted.address();
    request.fast = FastChoice{.access_token = "at-fast"};
    std::ofstream(project.folder / "src/Garden.jsx") << long_component();
    channel.on_event([this](const Json& event) {
      if (event["type"] == "approval_required") channel.answer(event["toolCallId"], true);
    });
  }

  EngineOutcome run() { return run_engine(request, project, channel, settings); }
  // Expects exactly one "fast" event, of the given kind and with a numeric "ms". When there is
  // none it returns an empty object instead of indexing an empty list.
  Json only_fast_event(const char* kind) {
    const auto fast = channel.of_kind("fast");
    EXPECT_EQ(fast.size(), 1u) << ::testing::PrintToString(channel.kinds());
    if (fast.empty()) return Json::object();
    EXPECT_EQ(fast[0]["kind"], kind);
    EXPECT_TRUE(fast[0]["ms"].is_number());
    return fast[0];
  }

  TempDir temp;
  ModelStandin standin;
  HostedFast hosted;
  // This needs temp, and the next line needs standin, so both are declared above them.
  RunProject project = loop_testing::make_project(temp.path());
  RunRequest request = loop_testing::standin_request(standin);
  EngineSettings settings;
  MemoryChannel channel;
};

TEST_F(FastRun, AnElidedWriteOfALargeFileIsMergedByTheHostedService) {
  std::string merged = long_component();
  // The span is exactly 19 characters: two spaces, "return", a space, "<group", a space, "/>" and
  // ";".
  merged.replace(merged.find("  return <group />;"), 19, "  return <group name=\"garden\" />;");
  hosted.answer("/api/fast/apply", 200, {{"content", merged}});
  standin.play({{"turns",
                 {tool_turn("w1", "write_file", {{"file_path", "src/Garden.jsx"}, {"content", kElided}}),
                  text_turn("Named it.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(read_text(project.folder / "src/Garden.jsx"), merged);
  const Json fast = only_fast_event("edit");
  EXPECT_EQ(fast["ok"], true);
  EXPECT_FALSE(fast.contains("note"));
  // The apply request carries the file's contents before the write and the model's elided text,
  // each unchanged.
  const auto sent = hosted.seen("/api/fast/apply");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer at-fast");
  EXPECT_EQ(sent[0].body["path"], "src/Garden.jsx");
  EXPECT_EQ(sent[0].body["original"], long_component());
  EXPECT_EQ(sent[0].body["edit"], kElided);
  // The fragment update reports the merged code and the text it replaced.
  const auto update = channel.of_kind("fragment_update").at(0);
  EXPECT_EQ(update["code"], merged);
  EXPECT_EQ(update["before"], long_component());
}

struct FallbackCase {
  const char* name;
  // The note is a fragment that must appear both in the fast event's note and in the tool's answer
  // to the model.
  int status;  // 0: the hosted service cannot be reached
  Json reply;
  const char* note;  // in the event's note and the tool's answer
};

class FastEditFallback : public FastRun, public ::testing::WithParamInterface<FallbackCase> {};

// The file is never written with its markers; the model hears why and is asked for the whole file.
TEST_P(FastEditFallback, LeavesTheFileAsItWasAndAsksForTheWholeFile) {
  const FallbackCase& c = GetParam();
  const RefusingPort refusing;
  if (c.status == 0) {
    settings.hosted_url = refusing.address();
  } else {
    hosted.answer("/api/fast/apply", c.status, c.reply);
  }
  standin.play({{"turns",
                 {tool_turn("w1", "write_file", {{"file_path", "src/Garden.jsx"}, {"content", kElided}}),
                  text_turn("I will send it whole.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(read_text(project.folder / "src/Garden.jsx"), long_component());
  // No fragment update goes out when the merge failed.
  EXPECT_TRUE(channel.of_kind("fragment_update").empty());
  const Json fast = only_fast_event("edit");
  EXPECT_EQ(fast["ok"], false);
  EXPECT_NE(fast["note"].get<std::string>().find(c.note), std::string::npos) << fast.dump();
  const auto result = channel.of_kind("tool_result").at(0);
  EXPECT_EQ(result["isError"], true);
  // The last message the model was sent on its second request, after the write was refused.
  const std::string told = request_messages(standin.requests(), 1).back()["content"];
  EXPECT_NE(told.find("send the whole file"), std::string::npos) << told;
  EXPECT_NE(told.find(c.note), std::string::npos) << told;
  // The access token must not leak into what the model is told.
  EXPECT_EQ(told.find("at-fast"), std::string::npos) << told;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FastEditFallback,
    ::testing::Values(
        FallbackCase{"refused_as_ambiguous", 422,
                     Json{{"error", "The edit's part fits 2 places in the file."}}, "fits 2 places"},
        FallbackCase{"signed_out", 401, Json{{"error", "Sign in to your Tessary account first."}}, "Sign in"},
        FallbackCase{"merged_file_still_elided", 200, Json{{"content", kElided}}, "left-out parts"},
        FallbackCase{"unreachable", 0, Json(), "127.0.0.1:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastRun, WholeWritesAndNewFilesAreWrittenWithoutTheHostedService) {
  standin.play(
      {{"turns",
        {tool_turn("w1", "write_file", {{"file_path", "src/Garden.jsx"}, {"content", "export {};\n"}}),
         tool_turn("w2", "write_file", {{"file_path", "src/New.jsx"}, {"content", kElided}}),
         text_turn("Done.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(read_text(project.folder / "src/Garden.jsx"), "export {};\n");
  // The whole write to Garden.jsx contains no marker, so it is written directly.
  EXPECT_EQ(read_text(project.folder / "src/New.jsx"), kElided);  // a new file has nothing to fill in from
  EXPECT_TRUE(hosted.seen("/api/fast/apply").empty());
  EXPECT_TRUE(channel.of_kind("fast").empty());
}

TEST_F(FastRun, SearchCodeIsOfferedOnlyInFastModeAndSearchesTheProjectsTextFiles) {
  // A file under node_modules that must not be among the files sent for searching.
  fs::create_directories(project.folder / "node_modules/three");
  std::ofstream(project.folder / "node_modules/three/index.js") << "export const Scene = 1;\n";
  hosted.answer("/api/fast/search", 200,
                {{"results",
                  {{{"path", "src/Garden.jsx"},
                    {"line", 1},
                    {"score", 3.5},
                    {"snippet", "export function Garden() {"}}}}});
  standin.play({{"turns",
                 {tool_turn("s1", "search_code", {{"query", "where the plants are grown"}}),
                  text_turn("Found it.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto tools = channel.of_kind("session").at(0)["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "search_code"), tools.end()) << tools.dump();
  const Json offered = standin.requests().at(0)["body"]["tools"];
  EXPECT_NE(offered.dump().find("search_code"), std::string::npos);
  // The description of write_file itself mentions the marker text, so the model learns how elided
  // writes look.
  EXPECT_NE(offered.dump().find("existing code"), std::string::npos) << "write_file explains elided writes";

  const auto sent = hosted.seen("/api/fast/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body["query"], "where the plants are grown");
  std::vector<std::string> paths;
  for (const Json& file : sent[0].body["files"]) paths.push_back(file["path"].get<std::string>());
  // src/App.jsx is expected here too, although this test does not write it.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "src/App.jsx"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "src/Garden.jsx"), paths.end());
  for (const auto& path : paths) EXPECT_FALSE(path.starts_with("node_modules")) << path;

  EXPECT_EQ(only_fast_event("search")["ok"], true);
  const std::string told = request_messages(standin.requests(), 1).back()["content"];
  // The results reach the model as path:line followed by the snippet.
  EXPECT_NE(told.find("src/Garden.jsx:1"), std::string::npos) << told;
  EXPECT_NE(told.find("export function Garden()"), std::string::npos) << told;
}

TEST_F(FastRun, WithoutFastModeThereIsNoSearchCodeAndNothingReachesTheHostedService) {
  request.fast.reset();
  standin.play({{"turns",
                 {tool_turn("s1", "search_code", {{"query", "plants"}}),
                  tool_turn("w1", "write_file", {{"file_path", "src/Garden.jsx"}, {"content", kElided}}),
                  text_turn("Ok.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto tools = channel.of_kind("session").at(0)["tools"];
  EXPECT_EQ(std::find(tools.begin(), tools.end(), "search_code"), tools.end()) << tools.dump();
  EXPECT_EQ(standin.requests().at(0)["body"]["tools"].dump().find("search_code"), std::string::npos);
  // search_code is not offered here, so calling it comes back as a tool error.
  EXPECT_EQ(channel.of_kind("tool_result").at(0)["isError"], true);
  // Without Fast mode a write is the whole file, markers and all.
  EXPECT_EQ(read_text(project.folder / "src/Garden.jsx"), kElided);
  EXPECT_TRUE(hosted.seen("/api/fast/search").empty());
  EXPECT_TRUE(hosted.seen("/api/fast/apply").empty());
  EXPECT_TRUE(channel.of_kind("fast").empty());
}

TEST_F(FastRun, AFailedSearchSaysSoAndTheRunGoesOn) {
  standin.play(
      {{"turns", {tool_turn("s1", "search_code", {{"query", "plants"}}), text_turn("I will grep.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const Json fast = only_fast_event("search");
  EXPECT_EQ(fast["ok"], false);
  EXPECT_NE(fast["note"].get<std::string>().find("resting"), std::string::npos) << fast.dump();
  const std::string told = request_messages(standin.requests(), 1).back()["content"];
  // The failure tells the model to use search_files instead.
  EXPECT_NE(told.find("search_files"), std::string::npos) << told;
  EXPECT_EQ(channel.of_kind("completion").at(0)["status"], "success");
}

TEST_F(FastRun, LongCommandOutputReachesTheModelShortened) {
  // The second command prints only 3 lines, so only the first output should be sent for
  // shortening.
  hosted.answer("/api/fast/compact", 200, {{"text", "1\n… (1998 lines left out)\n2000\n"}});
  standin.play({{"turns",
                 {tool_turn("r1", "run_command", {{"command", "seq 1 2000"}}),
                  tool_turn("r2", "run_command", {{"command", "seq 1 3"}}), text_turn("Counted.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(only_fast_event("compact")["ok"], true);
  const auto sent = hosted.seen("/api/fast/compact");
  ASSERT_EQ(sent.size(), 1u) << "short output is not sent";
  EXPECT_NE(sent[0].body["text"].get<std::string>().find("\n1999\n"), std::string::npos);
  const std::string told = request_messages(standin.requests(), 1).back()["content"];
  // rfind at position 0 tests for a prefix: what the model gets begins with the shortened text.
  EXPECT_EQ(told.rfind("1\n… (1998 lines left out)\n2000\n", 0), 0u) << told;
  EXPECT_EQ(told.find("\n1999\n"), std::string::npos);
}

TEST_F(FastRun, WhenShorteningFailsTheOutputIsCutAsBefore) {
  standin.play(
      {{"turns", {tool_turn("r1", "run_command", {{"command", "seq 1 2000"}}), text_turn("Counted.")}}});

  EXPECT_EQ(run(), EngineOutcome::completed);

  const Json fast = only_fast_event("compact");
  EXPECT_EQ(fast["ok"], false);
  // No compact answer is set, so the 503 status shows up in the note.
  EXPECT_NE(fast["note"].get<std::string>().find("503"), std::string::npos) << fast.dump();
  const std::string told = request_messages(standin.requests(), 1).back()["content"];
  EXPECT_NE(told.find("\n1999\n"), std::string::npos);
}

struct MarkerCase {
  const char* line;
  bool marker;
};

TEST(ElisionMarkers, AreCommentsThatStartWithAnEllipsisInAnyStyle) {
  // A marker is a comment opener of any of these styles followed by an ellipsis, written as three
  // dots or as one character. Spread syntax, an ellipsis later in a comment, and an empty line are
  // not markers.
  for (const MarkerCase& c : {MarkerCase{"// ... existing code ...", true}, MarkerCase{"  /* ... */", true},
                              MarkerCase{"# ... rest unchanged", true}, MarkerCase{"<!-- ... -->", true},
                              MarkerCase{"{/* … */}", true}, MarkerCase{"-- ... existing queries", true},
                              MarkerCase{"const rest = [...items];", false}, MarkerCase{"...spread,", false},
                              MarkerCase{"// see the docs...", false}, MarkerCase{"", false}}) {
    EXPECT_EQ(is_elision_marker(c.line), c.marker) << c.line;
  }
}

}  // namespace
}  // namespace tessary::agent::runs
