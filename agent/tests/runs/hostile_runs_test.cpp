// Runs asked for by a hostile or careless local program, through the real service: values nested to break the
// stack, records made to balloon, numbers out of range, and many runs that must not wear the service down.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>
#include <thread>

#include "agent_process.hpp"
#include "runs/engine.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using testing::open_descriptors;
using testing::resident_bytes;
using testing::wait_until;
using testing::write_file;
using Clock = std::chrono::steady_clock;

constexpr int kDeep = 100000;

// `depth` lists inside one another, as JSON text.
std::string nested_lists(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

using Reply = testing::ReplyOf<Json>;

class HostileRuns : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    write_file(templates_ / "bare-developer" / "index.html", "<p>start</p>\n");
    env_["TESSARY_TEMPLATES_DIR"] = templates_.string();
    ASSERT_NO_FATAL_FAILURE(start());
    project_ = create_project("Hostile", "bare-developer").value("id", "");
    ASSERT_FALSE(project_.empty());
  }

  Reply post(const std::string& path, const std::string& body) {
    return testing::reply_of<Json>(send("POST", path, body));
  }
  Reply get(const std::string& path) { return testing::reply_of<Json>(send("GET", path)); }

  // A run request without an account: the run fails at once, which is all these tests need of it.
  std::string run_body(const std::string& extra = "") {
    return R"({"prompt":"Add a cube","projectId":")" + project_ + R"(","engine":"pi")" + extra + "}";
  }

  std::string start_run(const std::string& extra = "") {
    const Reply created = post("/runs", run_body(extra));
    EXPECT_EQ(created.status, 201) << created.body.dump();
    return created.body.value("runId", "");
  }

  bool wait_end(const std::string& id) {
    return wait_until([&] {
      const std::string state = get("/runs/" + id).body.value("state", "");
      return state == "completed" || state == "failed" || state == "cancelled";
    });
  }

  std::size_t run_folders() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(runs_dir_)) ++count;
    return count;
  }

  fs::path runs_dir_ = fs::path(env_["HOME"]) / ".tessary" / "runs";
  std::string project_;
};

TEST_F(HostileRuns, DeeplyNestedValuesAreRefusedAndTheServiceStaysUp) {
  const std::string deep = nested_lists(kDeep);
  for (const std::string member : {"services", "budget", "variant", "arm", "thinking"}) {
    const Reply refused = post("/runs", run_body(",\"" + member + "\":" + deep));
    EXPECT_EQ(refused.status, 400) << member;
    EXPECT_NE(refused.body.value("error", "").find("levels deep"), std::string::npos) << refused.body.dump();
  }
  // Every operation reads its body through the same gate.
  EXPECT_EQ(post("/projects", R"({"name":"x","template":"bare-developer","extra":)" + deep + "}").status,
            400);
  EXPECT_EQ(get("/health").status, 200);
  EXPECT_EQ(run_folders(), 0u) << "a refused run left a folder";

  // A depth any real request has is still fine.
  EXPECT_FALSE(start_run(",\"services\":" + nested_lists(40)).empty());
}

TEST_F(HostileRuns, RunRecordsStayCompactAndBounded) {
  // Deep but allowed, and as large as a kept member may be: pretty-printing made such records balloon.
  std::string services = "[";
  for (int i = 0; services.size() < 12 * 1024; ++i) services += (i ? "," : "") + nested_lists(60);
  services += "]";
  const std::string id = start_run(",\"services\":" + services + R"(,"budget":{"maxTokens":1000,"junk":)" +
                                   nested_lists(60) + "}");
  ASSERT_TRUE(wait_end(id));
  const auto record_size = fs::file_size(runs_dir_ / id / "run.json");
  EXPECT_LT(record_size, 20u * 1024) << "the record is larger than what it keeps";
  std::ifstream in(runs_dir_ / id / "run.json");
  const Json record = Json::parse(in);
  EXPECT_EQ(record["request"]["budget"], Json({{"maxTokens", 1000}})) << "unknown budget members are kept";

  // Larger than a record keeps: refused, and nothing is left behind.
  std::string big = "[";
  for (int i = 0; big.size() < 100 * 1024; ++i) big += (i ? ",\"" : "\"") + std::string(100, 'x') + "\"";
  big += "]";
  const std::size_t before = run_folders();
  const Reply refused = post("/runs", run_body(",\"services\":" + big));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.value("error", "").find("services"), std::string::npos) << refused.body.dump();
  EXPECT_EQ(run_folders(), before);
}

TEST_F(HostileRuns, BudgetNumbersOutOfRangeAreRefused) {
  struct Case {
    const char* budget;
    int status;
  };
  for (const Case& c : {Case{R"({"maxTokens":1e19})", 400},
                        Case{R"({"maxTokens":18446744073709551615})", 400}, Case{R"({"maxTokens":-1})", 400},
                        Case{R"({"maxTokens":1e15})", 201}, Case{R"({"maxCostUsd":1e300})", 201}}) {
    EXPECT_EQ(post("/runs", run_body(std::string(",\"budget\":") + c.budget)).status, c.status) << c.budget;
  }
}

// Each finished run used to keep its log open and in memory for good, so a busy desktop ran out of
// descriptors after about a thousand runs and then failed unrelated requests.
TEST_F(HostileRuns, ManyRunsKeepDescriptorsAndMemoryFlat) {
  const pid_t pid = agent_->pid();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(wait_end(start_run()));
  const std::size_t fds = open_descriptors(pid);
  const std::size_t rss = resident_bytes(pid);

  constexpr int kRuns = 1000;
  for (int i = 0; i < kRuns; ++i) {
    const std::string id = start_run();
    ASSERT_FALSE(id.empty()) << "run " << i;
    // Now and then one is read back, as the run list and transcript would.
    if (i % 100 == 0) {
      ASSERT_TRUE(wait_end(id));
      EXPECT_EQ(get("/runs/" + id).body["events"].back()["event"]["type"], "run_state");
    }
  }
  ASSERT_TRUE(wait_until([&] {
    const Reply list = get("/runs?projectId=" + project_);
    if (!list.body.is_array()) return false;
    for (const Json& run : list.body) {
      if (run.value("state", "") != "failed") return false;
    }
    return list.body.size() == kRuns + 20;
  }));
  EXPECT_LE(open_descriptors(pid), fds + 8);
  // Before, each run kept over a hundred kilobytes; what is left now is the list's summary of it.
  EXPECT_LT(resident_bytes(pid), rss + 32u * 1024 * 1024) << "bytes before: " << rss << ", runs: " << kRuns;
  EXPECT_EQ(get("/projects/" + project_).status, 200);

  // A new start does not read every log into memory either.
  agent_->send_signal(SIGTERM);
  ASSERT_TRUE(agent_->wait_exit());
  start();
  const Reply list = get("/runs?projectId=" + project_);
  EXPECT_EQ(list.body.size(), static_cast<std::size_t>(kRuns + 20));
  EXPECT_LT(open_descriptors(agent_->pid()), 32u);
}

}  // namespace
}  // namespace tessary::agent::runs
