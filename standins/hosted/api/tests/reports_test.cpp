// Feedback, run summaries, error reports, experiment arms and the leaderboard, through HTTP.
#include <set>
#include <string>
#include <vector>

#include "api_fixture.hpp"

namespace hosted::api::testing {
namespace {

// A complete, valid feedback body. Cases drop or replace one member of it, and the stored copy is
// compared against a fresh call.
Json feedback_item() {
  return {{"runId", "run-1"}, {"targetSeq", 7},         {"rating", "down"}, {"reasons", {"wrong"}},
          {"comment", "meh"}, {"appVersion", "0.15.4"}, {"engine", "pi"}};
}

// A complete run summary with state completed. The leaderboard test changes its model and cost
// before posting it several times.
Json run_summary() {
  return {{"engine", "pi"},  {"model", "gpt-5-mini"}, {"template", "space-garden"},
          {"host", "local"}, {"state", "completed"},  {"durationMs", 4200},
          {"toolCalls", 3},  {"costUsd", 0.02},       {"appVersion", "0.15.4"}};
}

// Refusal messages must contain one of these two words. The search is case-sensitive, so "Invalid"
// alone would not match.
bool says_invalid_or_required(const std::string& message) {
  return message.find("invalid") != std::string::npos || message.find("required") != std::string::npos;
}

class Reports : public ApiFixture {
 protected:
  void SetUp() override { user = sign_in("ada@example.com"); }
  User user;
};

TEST_F(Reports, RefuseIncompleteBodiesInWordsTheClientRecognises) {
  struct Case {
    std::string path;
    std::string name;
    Json body;
  };
  // Both lambdas take the body by value, so each case edits its own copy of a freshly built body.
  auto without = [](Json body, const char* name) {
    body.erase(name);
    return body;
  };
  auto with = [](Json body, const char* name, Json value) {
    body[name] = std::move(value);
    return body;
  };
  // Each case differs from a valid body in exactly one member, except the empty one, so any
  // refusal can be traced to that member.
  const std::vector<Case> cases{
      {"/api/feedback", "no runId", without(feedback_item(), "runId")},
      {"/api/feedback", "no targetSeq", without(feedback_item(), "targetSeq")},
      {"/api/feedback", "no rating", without(feedback_item(), "rating")},
      {"/api/feedback", "negative seq", with(feedback_item(), "targetSeq", -1)},
      {"/api/feedback", "unknown rating", with(feedback_item(), "rating", "sideways")},
      {"/api/feedback", "reasons not a list", with(feedback_item(), "reasons", "wrong")},
      {"/api/telemetry", "no engine", without(run_summary(), "engine")},
      {"/api/telemetry", "no state", without(run_summary(), "state")},
      {"/api/telemetry", "no durationMs", without(run_summary(), "durationMs")},
      {"/api/telemetry", "no appVersion", without(run_summary(), "appVersion")},
      {"/api/telemetry", "cost as text", with(run_summary(), "costUsd", "cheap")},
      {"/api/telemetry", "empty", Json::object()},
  };
  for (const Case& c : cases) {
    const Answer answer = post(c.path, c.body, user.token);
    // Either 400 or 422 is accepted for a bad body. The message check below matters just as much.
    EXPECT_TRUE(answer.status == 400 || answer.status == 422)
        << c.path << " " << c.name << ": " << answer.status;
    EXPECT_TRUE(says_invalid_or_required(answer.error()))
        << c.path << " " << c.name << ": " << answer.error();
  }
  // A body that is not JSON at all is refused the same way.
  EXPECT_EQ(send("POST", "/api/feedback", "{not json", user.token).status, 400);
  // Nothing refused was kept.
  EXPECT_EQ(get("/standin/feedback").body, Json::array());
  EXPECT_EQ(get("/standin/telemetry").body, Json::array());
}

TEST_F(Reports, KeepWhatArrivesWithItsSenderForTheTestControlReads) {
  ASSERT_EQ(post("/api/feedback", feedback_item(), user.token).status, 204);
  ASSERT_EQ(post("/api/telemetry", run_summary(), user.token).status, 204);
  // Two reports, the second without a name, so name is optional in an error report.
  const Json reports = {{"reports",
                         {{{"surface", "client"}, {"message", "boom"}, {"name", "TypeError"}},
                          {{"surface", "agent"}, {"message", "bang"}}}}};
  // Error reports come without a token.
  ASSERT_EQ(post("/api/errors", reports).status, 204);

  const Answer feedback = get("/standin/feedback");
  ASSERT_EQ(feedback.body.size(), 1u);
  // The stored body equals what was sent, member for member, and is kept alongside the sender's
  // user id.
  EXPECT_EQ(feedback.body[0]["body"], feedback_item());
  EXPECT_EQ(feedback.body[0]["userId"], user.id);
  EXPECT_EQ(get("/standin/telemetry").body[0]["body"]["model"], "gpt-5-mini");
  const Answer errors = get("/standin/errors");
  ASSERT_EQ(errors.body.size(), 2u);
  // Error reports are kept in the order they arrived within the request.
  EXPECT_EQ(errors.body[0]["body"]["message"], "boom");
  EXPECT_EQ(errors.body[1]["body"]["message"], "bang");

  // Feedback and summaries belong to an account.
  EXPECT_EQ(post("/api/feedback", feedback_item()).status, 401);
  // Unlike the public gallery read, an invalid token here gives 401 instead of being treated as
  // signed out.
  EXPECT_EQ(post("/api/telemetry", run_summary(), "not-a-token").status, 401);
}

TEST_F(Reports, BoundErrorReportsInNumberAndSize) {
  // Eleven reports are refused, and the same list without its first entry (ten reports) is
  // accepted, so the limit is ten per request.
  Json eleven = Json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back({{"message", "e" + std::to_string(i)}});
  // This report is too large for a single entry but still small enough for the body to be read,
  // which is why it gets 422 and not 413.
  const Json huge = {{"message", std::string(20000, 'x')}};
  const std::vector<std::pair<std::string, Json>> refused{
      {"eleven reports", {{"reports", eleven}}},
      {"a report too large", {{"reports", {huge}}}},
      {"a report that is not an object", {{"reports", {"boom"}}}},
      {"no reports member", Json::object()},
  };
  for (const auto& [name, body] : refused) {
    const Answer answer = post("/api/errors", body);
    EXPECT_EQ(answer.status, 422) << name;
    EXPECT_TRUE(says_invalid_or_required(answer.error())) << name << ": " << answer.error();
  }
  // A body past the size bound is refused before it is read.
  const Answer too_big = post("/api/errors", {{"reports", {{{"message", std::string(300 * 1024, 'x')}}}}});
  EXPECT_EQ(too_big.status, 413);
  EXPECT_FALSE(too_big.error().empty());
  // None of the refused requests stored anything before the accepted one below.
  EXPECT_EQ(get("/standin/errors").body, Json::array());
  eleven.erase(eleven.begin());
  EXPECT_EQ(post("/api/errors", {{"reports", eleven}}).status, 204);
  EXPECT_EQ(get("/standin/errors").body.size(), 10u);
}

TEST_F(Reports, GiveEachAccountOneArmPerExperimentThatSurvivesARestart) {
  std::vector<User> users;
  std::vector<std::string> arms;
  std::set<std::string> seen;
  // Thirty fresh accounts each get an assignment. Their arms are recorded in order to compare
  // after the restart.
  for (int i = 0; i < 30; ++i) {
    users.push_back(sign_in("person" + std::to_string(i) + "@example.com"));
    const Answer answer =
        get("/api/experiments/assignment?engine=codex&template=space-garden", users.back().token);
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["experiment"], "first-prompt-hints");
    ASSERT_TRUE(answer.body["arm"].is_string());
    EXPECT_TRUE(answer.body["variant"].is_string());
    EXPECT_TRUE(answer.body["prompts"].is_array());
    arms.push_back(answer.body["arm"]);
    seen.insert(arms.back());
  }
  // Thirty people (random ids) all in one arm would happen about once in 500 million runs.
  EXPECT_EQ(seen.size(), 2u);
  // After the restart each account must get the same arm. The query now omits template, so the arm
  // does not depend on it.
  restart();
  for (std::size_t i = 0; i < users.size(); ++i) {
    EXPECT_EQ(get("/api/experiments/assignment?engine=codex", users[i].token).body["arm"], arms[i]);
  }
  // The engine-specific experiment wins over the general one.
  EXPECT_EQ(get("/api/experiments/assignment?engine=pi", user.token).body["experiment"], "pi-plan-first");
  // engine is required: without it the answer is 400, and without a token it is 401.
  EXPECT_EQ(get("/api/experiments/assignment", user.token).status, 400);
  EXPECT_EQ(get("/api/experiments/assignment?engine=pi").status, 401);
}

TEST_F(Reports, LeaderboardSuggestsTheBestModelOverallUntilATemplateHasEnoughRuns) {
  // The leaderboard is readable without a token. With no runs for this template, it falls back to
  // the overall suggestion.
  const Answer overall = get("/api/leaderboard?template=space-garden");
  ASSERT_EQ(overall.status, 200);
  EXPECT_EQ(overall.body["scope"], "overall");
  EXPECT_TRUE(overall.body["model"].is_string());
  // finished is a share in (0, 1] and usd is positive.
  EXPECT_GT(overall.body["finished"].get<double>(), 0.0);
  EXPECT_LE(overall.body["finished"].get<double>(), 1.0);
  EXPECT_GT(overall.body["usd"].get<double>(), 0.0);

  // Five finished runs of one model on this template make it the template's suggestion.
  for (int i = 0; i < 5; ++i) {
    // All five runs are completed with cost 0.5, so the template's finished share is 1.0 and usd
    // reads 0.5.
    Json summary = run_summary();
    summary["model"] = "tiny-model";
    summary["costUsd"] = 0.5;
    ASSERT_EQ(post("/api/telemetry", summary, user.token).status, 204);
  }
  const Answer scoped = get("/api/leaderboard?template=space-garden", user.token);
  EXPECT_EQ(scoped.body["scope"], "template");
  EXPECT_EQ(scoped.body["model"], "tiny-model");
  EXPECT_DOUBLE_EQ(scoped.body["finished"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(scoped.body["usd"].get<double>(), 0.5);
  // Another template still gets the overall one.
  EXPECT_EQ(get("/api/leaderboard?template=other").body["scope"], "overall");
}

}  // namespace
}  // namespace hosted::api::testing
