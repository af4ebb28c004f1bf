// System One, the run's fast judge: asked against the scripted model stand-in, on its own and inside the
// built-in agent's runs.

#include "agent/system_one.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/run_engine.hpp"
#include "agent_loop_support.hpp"
#include "memory/memory.hpp"
#include "refusing_port.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::runs {
namespace {

namespace fs = std::filesystem;
using loop_testing::MemoryChannel;
using loop_testing::ModelStandin;
using loop_testing::text_turn;
using loop_testing::tool_turn;
using testing::TempDir;

// A one-word answer; with `yes_probability`, its token's top alternatives carry that much yes and the rest
// no.
Json answer_turn(const std::string& word, std::optional<double> yes_probability = std::nullopt) {
  Json turn = {{"chunks", Json::array({{{"text", word}}})}};
  if (yes_probability) {
    const double yes = *yes_probability;
    Json alternatives = Json::array({{{"token", "Yes"}, {"logprob", std::log(yes)}},
                                     {{"token", " no"}, {"logprob", std::log(1 - yes)}},
                                     {{"token", "Maybe"}, {"logprob", std::log(1e-4)}}});
    if (word != "Yes") std::swap(alternatives[0], alternatives[1]);
    turn["logprobs"] = alternatives;
  }
  return turn;
}

SystemOneProvider compatible(const std::string& base_url, const std::string& model = "judge-small") {
  return {.kind = "openai-compatible", .base_url = base_url, .model = model};
}

SystemOneProvider anthropic(const std::string& base_url) {
  return {.kind = "anthropic", .base_url = base_url, .model = "claude-haiku-4-5", .api_key = "sk-ant-judge"};
}

using testing::RefusingPort;

struct ConfidenceCase {
  const char* name;
  bool anthropic;
  std::vector<Json> turns;
  bool yes;
  double confidence;
  const char* source;
  std::size_t requests;
};

class JudgeConfidence : public ::testing::TestWithParam<ConfidenceCase> {
 protected:
  ModelStandin standin;
};

TEST_P(JudgeConfidence, ComesFromLogprobsWhenSentElseFromAgreementOfSamples) {
  const ConfidenceCase& c = GetParam();
  standin.play({{"turns", c.turns}});
  const SystemOneJudge judge(
      {.mode = "assist",
       .providers = {c.anthropic ? anthropic(standin.base_url()) : compatible(standin.base_url())}});

  const Judgement judgement = judge.ask(SystemOneQuestion::command_harmless, "touch notes.txt", "Add a cube");

  ASSERT_TRUE(judgement.answered) << ::testing::PrintToString(judgement.skipped);
  EXPECT_EQ(judgement.yes, c.yes);
  EXPECT_NEAR(judgement.confidence, c.confidence, 1e-3);
  EXPECT_EQ(judgement.confidence_source, c.source);
  EXPECT_EQ(judgement.provider, c.anthropic ? "anthropic" : "judge-small");
  EXPECT_NE(judgement.question.find("touch notes.txt"), std::string::npos);

  const Json requests = standin.requests();
  ASSERT_EQ(requests.size(), c.requests);
  const Json& sent = requests[0];
  EXPECT_EQ(sent["body"]["max_tokens"], 1);
  const std::string question = c.anthropic ? sent["body"]["messages"][0]["content"].get<std::string>()
                                           : sent["body"]["messages"][1]["content"].get<std::string>();
  EXPECT_NE(question.find("touch notes.txt"), std::string::npos) << question;
  EXPECT_NE(question.find("Add a cube"), std::string::npos) << question;
  if (c.anthropic) {
    EXPECT_EQ(sent["path"], "/v1/messages");
    EXPECT_EQ(sent["headers"]["x-api-key"], "sk-ant-judge");
  } else {
    EXPECT_EQ(sent["path"], "/v1/chat/completions");
    EXPECT_EQ(sent["body"]["logprobs"], true);
    EXPECT_EQ(sent["body"]["top_logprobs"], 5);
    EXPECT_EQ(sent["body"]["stream"], false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, JudgeConfidence,
    ::testing::Values(
        ConfidenceCase{"logprobs_yes", false, {answer_turn("Yes", 0.9)}, true, 0.9, "logprobs", 1},
        // The sampled token does not decide: the probability mass does.
        ConfidenceCase{"logprobs_no", false, {answer_turn("no", 0.3)}, false, 0.7, "logprobs", 1},
        ConfidenceCase{"samples_without_logprobs",
                       false,
                       {answer_turn("Yes"), answer_turn("yes."), answer_turn("No"), answer_turn(" YES"),
                        answer_turn("yes")},
                       true,
                       0.8,
                       "samples",
                       5},
        // An answer that is neither word counts against both.
        ConfidenceCase{"samples_with_a_stray_answer",
                       false,
                       {answer_turn("no"), answer_turn("No"), answer_turn("perhaps"), answer_turn("no"),
                        answer_turn("yes")},
                       false,
                       0.6,
                       "samples",
                       5},
        ConfidenceCase{"anthropic_three_samples",
                       true,
                       {answer_turn("Yes"), answer_turn("No"), answer_turn("Yes")},
                       true,
                       2.0 / 3,
                       "samples",
                       3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Judge, SkipsProvidersThatCannotAnswerAndTakesTheFirstThatDoes) {
  ModelStandin standin;
  const RefusingPort refusing;
  // The stand-in's first turn fails the provider that meets it; the second answers the next one.
  standin.play({{"turns",
                 {{{"error", {{"status", 503}, {"message", "judge overloaded for sk-ant-judge"}}}},
                  answer_turn("Yes", 0.95)}}});
  const SystemOneJudge judge({.mode = "assist",
                              .providers = {{.kind = "tessary", .access_token = "at-1"},
                                            {.kind = "vur", .model = "vur-latest", .api_key = "vk"},
                                            compatible((refusing.address() + "/v1"), "gone"),
                                            anthropic(standin.base_url()),
                                            compatible(standin.base_url(), "second")}},
                             /*vur_base_url=*/"", kJudgeCallTimeoutMs,
                             /*hosted_url=*/(refusing.address() + "/v1"));

  const Judgement judgement = judge.ask(SystemOneQuestion::command_harmless, "touch a", "Go");

  ASSERT_TRUE(judgement.answered);
  EXPECT_EQ(judgement.provider, "second");
  EXPECT_TRUE(judgement.yes);
  EXPECT_EQ(judgement.confidence_source, "logprobs");
  ASSERT_EQ(judgement.skipped.size(), 4u) << ::testing::PrintToString(judgement.skipped);
  EXPECT_NE(judgement.skipped[0].find("tessary"), std::string::npos);
  EXPECT_NE(judgement.skipped[0].find((refusing.address() + "/v1")), std::string::npos)
      << judgement.skipped[0];
  EXPECT_NE(judgement.skipped[1].find("TESSARY_VUR_BASE_URL"), std::string::npos);
  EXPECT_NE(judgement.skipped[2].find((refusing.address() + "/v1")), std::string::npos)
      << judgement.skipped[2];
  EXPECT_NE(judgement.skipped[3].find("503"), std::string::npos) << judgement.skipped[3];
  EXPECT_EQ(judgement.skipped[3].find("sk-ant-judge"), std::string::npos) << judgement.skipped[3];
}

// Tessary's hosted service as the judge meets it: an offer of models and the hosted agent's chat completions,
// which answer "Yes" with logprobs. Keeps what each request brought.
class HostedJudgeService {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    Json body;
  };

  explicit HostedJudgeService(std::string offer) : offer_(std::move(offer)) {
    server_.Get("/api/agent/models", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(offer_, "application/json");
    });
    server_.Post(
        "/api/agent/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
          remember(req);
          const Json alternatives = Json::array({{{"token", "Yes"}, {"logprob", std::log(0.96)}},
                                                 {{"token", "No"}, {"logprob", std::log(0.04)}}});
          const Json token = {{"token", "Yes"}, {"logprob", std::log(0.96)}, {"top_logprobs", alternatives}};
          const Json choice = {{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", "Yes"}}},
                               {"logprobs", {{"content", Json::array({token})}}}};
          const Json reply = {{"choices", Json::array({choice})}};
          res.set_content(reply.dump(), "application/json");
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_until([this] { return server_.is_running(); });
  }
  ~HostedJudgeService() {
    server_.stop();
    thread_.join();
  }
  HostedJudgeService(const HostedJudgeService&) = delete;
  HostedJudgeService& operator=(const HostedJudgeService&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.path, req.get_header_value("Authorization"), Json::parse(req.body, nullptr, false)});
  }

  const std::string offer_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

struct HostedModelCase {
  const char* name;
  const char* offer;
  const char* requested_model;  // the System One entry's own model, when it names one
  const char* model;            // the model the judge asks
};

class TessaryJudge : public ::testing::TestWithParam<HostedModelCase> {};

TEST_P(TessaryJudge, AnswersThroughTheHostedAgentWithTheAccessToken) {
  const HostedModelCase& c = GetParam();
  const HostedJudgeService hosted(c.offer);
  const SystemOneJudge judge(
      {.mode = "assist",
       .providers = {{.kind = "tessary", .model = c.requested_model, .access_token = "at-1"}}},
      "", kJudgeCallTimeoutMs, hosted.address());

  // Two questions: the offer is read once.
  for (int question = 0; question < 2; ++question) {
    const Judgement judgement = judge.ask(SystemOneQuestion::command_harmless, "npm run build", "Add a cube");
    ASSERT_TRUE(judgement.answered) << ::testing::PrintToString(judgement.skipped);
    EXPECT_EQ(judgement.provider, "tessary");
    EXPECT_TRUE(judgement.yes);
    EXPECT_NEAR(judgement.confidence, 0.96, 1e-3);
    EXPECT_EQ(judgement.confidence_source, "logprobs");
  }

  std::vector<HostedJudgeService::Seen> asked;
  std::size_t offers = 0;
  for (const auto& seen : hosted.seen()) {
    if (seen.path == "/api/agent/models") ++offers;
    if (seen.path == "/api/agent/v1/chat/completions") asked.push_back(seen);
  }
  EXPECT_EQ(offers, std::string(c.requested_model).empty() ? 1u : 0u);
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& seen : asked) {
    EXPECT_EQ(seen.authorization, "Bearer at-1");
    EXPECT_EQ(seen.body["model"], c.model);
    EXPECT_EQ(seen.body["max_tokens"], 1);
    EXPECT_NE(seen.body["messages"][1]["content"].get<std::string>().find("npm run build"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, TessaryJudge,
    ::testing::Values(
        HostedModelCase{"offers_default", R"({"available":true,"models":["big","small"],"default":"small"})",
                        "", "small"},
        HostedModelCase{"first_listed", R"({"available":true,"models":["big","small"]})", "", "big"},
        HostedModelCase{"entry_names_its_model", R"({"available":true,"models":["big"]})", "small", "small"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostedRefusalCase {
  const char* name;
  const char* offer;
  const char* access_token;
  const char* says;
};

class TessaryJudgeSkipped : public ::testing::TestWithParam<HostedRefusalCase> {};

// Without a usable hosted agent the provider is skipped with a reason, and no question is sent.
TEST_P(TessaryJudgeSkipped, SaysWhyAndAsksNothing) {
  const HostedRefusalCase& c = GetParam();
  const HostedJudgeService hosted(c.offer);
  const SystemOneJudge judge(
      {.mode = "assist", .providers = {{.kind = "tessary", .access_token = c.access_token}}}, "",
      kJudgeCallTimeoutMs, hosted.address());

  const Judgement judgement = judge.ask(SystemOneQuestion::command_harmless, "touch a", "Go");

  EXPECT_FALSE(judgement.answered);
  ASSERT_EQ(judgement.skipped.size(), 1u);
  EXPECT_NE(judgement.skipped[0].find(c.says), std::string::npos) << judgement.skipped[0];
  for (const auto& seen : hosted.seen()) EXPECT_NE(seen.path, "/api/agent/v1/chat/completions");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TessaryJudgeSkipped,
    ::testing::Values(
        HostedRefusalCase{"signed_out", R"({"available":true,"models":["big"]})", "", "Sign in"},
        HostedRefusalCase{"nothing_offered", R"({"available":false,"models":[]})", "at-1", "offers no model"},
        HostedRefusalCase{"offer_unreadable", "<html>", "at-1", "not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Judge, VurIsAskedAtTheServicesAddressForIt) {
  ModelStandin standin;
  standin.play({{"turns", {answer_turn("no", 0.1)}}});
  const SystemOneJudge judge(
      {.mode = "assist", .providers = {{.kind = "vur", .model = "vur-latest", .api_key = "vk"}}},
      standin.base_url());

  const Judgement judgement = judge.ask(SystemOneQuestion::note_relevant, "Prefers tabs", "Add a cube");

  ASSERT_TRUE(judgement.answered);
  EXPECT_EQ(judgement.provider, "vur");
  EXPECT_FALSE(judgement.yes);
  EXPECT_NEAR(judgement.confidence, 0.9, 1e-3);
  const Json sent = standin.requests().at(0);
  EXPECT_EQ(sent["headers"]["Authorization"], "Bearer vk");
  EXPECT_EQ(sent["body"]["model"], "vur-latest");
}

TEST(Judge, WhenNobodyAnswersTheRulesDecide) {
  const RefusingPort refusing;
  const SystemOneJudge judge({.mode = "assist", .providers = {compatible((refusing.address() + "/v1"))}});

  const Judgement judgement = judge.ask(SystemOneQuestion::command_harmless, "touch a", "Go");

  EXPECT_FALSE(judgement.answered);
  EXPECT_EQ(judgement.provider, "rules");
  EXPECT_FALSE(judge_approves(SystemOneMode::assist, CommandRule::ask, judgement));
  const Json event = events::decision_made(
      decision_of(judgement, "approval_risk",
                  command_summary(SystemOneMode::assist, CommandRule::ask, judgement), false));
  EXPECT_EQ(event["provider"], "rules");
  EXPECT_FALSE(event.contains("answer"));
  EXPECT_FALSE(event.contains("confidenceSource"));
  EXPECT_NE(event["summary"].get<std::string>().find("rules"), std::string::npos);
}

TEST(Judge, OffOrWithoutProvidersAsksNobody) {
  ModelStandin standin;
  standin.play({{"turns", {answer_turn("Yes", 0.99)}}});
  for (const SystemOneChoice& choice :
       {SystemOneChoice{.mode = "off", .providers = {compatible(standin.base_url())}},
        SystemOneChoice{.mode = "assist", .providers = {}}}) {
    const SystemOneJudge judge(choice);
    EXPECT_FALSE(judge.active());
    EXPECT_FALSE(judge.ask(SystemOneQuestion::command_harmless, "touch a", "Go").answered);
  }
  EXPECT_TRUE(standin.requests().empty());
}

struct ApprovalFloorCase {
  const char* name;
  SystemOneMode mode;
  CommandRule rule;
  bool answered;
  bool yes;
  double confidence;
  bool approves;
};

class ApprovalFloor : public ::testing::TestWithParam<ApprovalFloorCase> {};

// The judge can only turn an "ask" into an "allow": never in shadow or off, never what the rules keep for
// the user, never on a "no" or an unsure "yes".
TEST_P(ApprovalFloor, OnlyASureYesInAssistSparesAQuestionTheRulesAsk) {
  const ApprovalFloorCase& c = GetParam();
  Judgement judgement;
  judgement.answered = c.answered;
  judgement.yes = c.yes;
  judgement.confidence = c.confidence;
  EXPECT_EQ(judge_approves(c.mode, c.rule, judgement), c.approves);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApprovalFloor,
    ::testing::Values(
        ApprovalFloorCase{"assist_sure_yes", SystemOneMode::assist, CommandRule::ask, true, true, 0.97, true},
        ApprovalFloorCase{"assist_at_threshold", SystemOneMode::assist, CommandRule::ask, true, true,
                          kApproveConfidence, true},
        ApprovalFloorCase{"assist_unsure_yes", SystemOneMode::assist, CommandRule::ask, true, true, 0.8,
                          false},
        ApprovalFloorCase{"assist_sure_no", SystemOneMode::assist, CommandRule::ask, true, false, 1.0, false},
        ApprovalFloorCase{"assist_no_answer", SystemOneMode::assist, CommandRule::ask, false, true, 1.0,
                          false},
        ApprovalFloorCase{"rules_keep_it", SystemOneMode::assist, CommandRule::user_only, true, true, 1.0,
                          false},
        ApprovalFloorCase{"rules_allow_anyway", SystemOneMode::assist, CommandRule::allow, true, true, 1.0,
                          false},
        ApprovalFloorCase{"shadow", SystemOneMode::shadow, CommandRule::ask, true, true, 1.0, false},
        ApprovalFloorCase{"off", SystemOneMode::off, CommandRule::ask, true, true, 1.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs of the built-in agent with a judge of their own, on a second stand-in.
class SystemOneRun : public ::testing::Test {
 protected:
  TempDir temp;
  ModelStandin model;
  ModelStandin judge;
  RunProject project = loop_testing::make_project(temp.path());
  RunRequest request = loop_testing::standin_request(model);
  MemoryChannel channel;

  void judged_by(const std::string& mode) {
    request.system_one = {.mode = mode, .providers = {compatible(judge.base_url())}};
  }
  EngineOutcome run() { return run_engine(request, project, channel); }
};

struct CommandCase {
  const char* name;
  const char* mode;
  std::string command;
  double yes_probability;
  bool asks_user;
  bool judge_asked;
  bool applied;
};

class JudgedCommand : public SystemOneRun, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(JudgedCommand, ApprovesOnlyWhatTheRulesWouldAskAndOnlyInAssist) {
  const CommandCase& c = GetParam();
  model.play({{"turns", {tool_turn("r1", "run_command", {{"command", c.command}}), text_turn("Done.")}}});
  judge.play({{"turns", {answer_turn(c.yes_probability >= 0.5 ? "Yes" : "no", c.yes_probability)}}});
  judged_by(c.mode);
  // The user denies whatever reaches them, so a command runs only when the judge approved it.
  channel.on_event([&](const Json& event) {
    if (event["type"] == "approval_required") channel.answer(event["toolCallId"], false);
  });

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_EQ(channel.of_kind("approval_required").size(), c.asks_user ? 1u : 0u);
  EXPECT_EQ(fs::exists(project.folder / "made.txt"), !c.asks_user);
  EXPECT_EQ(judge.requests().size(), c.judge_asked ? 1u : 0u);
  const auto decisions = channel.of_kind("decision_made");
  ASSERT_EQ(decisions.size(), c.judge_asked ? 1u : 0u);
  if (!c.judge_asked) return;
  const Json& decision = decisions[0];
  EXPECT_EQ(decision["point"], "approval_risk");
  EXPECT_EQ(decision["toolCallId"], "r1");
  EXPECT_EQ(decision["applied"], c.applied);
  EXPECT_EQ(decision["provider"], "judge-small");
  EXPECT_EQ(decision["confidenceSource"], "logprobs");
  EXPECT_EQ(decision["answer"], c.yes_probability >= 0.5 ? "yes" : "no");
  EXPECT_NE(decision["question"].get<std::string>().find(c.command), std::string::npos);
  EXPECT_TRUE(decision["ms"].is_number());
  // An estimate follows the approval it is about, so that the card shows it.
  const auto kinds = channel.kinds();
  const auto at = [&](const char* kind) {
    return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
  };
  if (c.asks_user) {
    EXPECT_LT(at("approval_required"), at("decision_made"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JudgedCommand,
    ::testing::Values(
        CommandCase{"assist_sure_runs_without_asking", "assist", "touch made.txt", 0.97, false, true, true},
        CommandCase{"assist_unsure_asks", "assist", "touch made.txt", 0.6, true, true, false},
        CommandCase{"assist_no_asks", "assist", "touch made.txt", 0.02, true, true, false},
        CommandCase{"shadow_never_approves", "shadow", "touch made.txt", 0.999, true, true, false},
        CommandCase{"off_never_asks_the_judge", "off", "touch made.txt", 0.999, true, false, false},
        // What the rules hold to be dangerous is the user's to allow, whatever the judge says.
        CommandCase{"removal_stays_with_the_user", "assist", "rm -rf made.txt && touch made.txt", 0.9999,
                    true, true, false},
        CommandCase{"network_stays_with_the_user", "assist", "curl -o made.txt http://127.0.0.1:9/x", 0.9999,
                    true, true, false},
        CommandCase{"root_stays_with_the_user", "assist", "sudo touch made.txt", 0.9999, true, true, false},
        CommandCase{"history_stays_with_the_user", "assist", "git push --force; touch made.txt", 0.9999, true,
                    true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemOneRun, CommandsTheRulesAllowNeverReachTheJudge) {
  model.play({{"turns", {tool_turn("r1", "run_command", {{"command", "ls -la"}}), text_turn("Done.")}}});
  judge.play({{"turns", Json::array()}});
  judged_by("assist");

  EXPECT_EQ(run(), EngineOutcome::completed);

  EXPECT_TRUE(judge.requests().empty());
  EXPECT_TRUE(channel.of_kind("decision_made").empty());
}

struct LoopCase {
  const char* name;
  const char* mode;
  bool stopped;
};

class LoopCheck : public SystemOneRun, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopCheck, AJudgedLoopStopsTheRunOnlyInAssist) {
  const LoopCase& c = GetParam();
  const Json same = {{"file_path", "src/App.jsx"}};
  model.play({{"turns",
               {tool_turn("a", "read_file", same), tool_turn("b", "list_files", Json::object()),
                tool_turn("c", "read_file", same), tool_turn("d", "read_file", same), text_turn("Done.")}}});
  judge.play({{"turns", {answer_turn("Yes", 0.96)}}});
  judged_by(c.mode);

  EXPECT_EQ(run(), EngineOutcome::completed);

  const auto decisions = channel.of_kind("decision_made");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["point"], "loop_check");
  EXPECT_EQ(decisions[0]["applied"], c.stopped);
  EXPECT_FALSE(decisions[0].contains("toolCallId"));
  const auto steps = judge.requests().at(0)["body"]["messages"][1]["content"].get<std::string>();
  EXPECT_NE(steps.find("read_file"), std::string::npos) << steps;
  const auto guardrails = channel.of_kind("guardrail");
  const auto completion = channel.of_kind("completion").at(0);
  if (c.stopped) {
    ASSERT_EQ(guardrails.size(), 1u);
    EXPECT_EQ(guardrails[0]["kind"], "stuck");
    EXPECT_EQ(completion["status"], "stopped");
    EXPECT_EQ(model.requests().size(), 4u);  // no model call after the stop
  } else {
    EXPECT_TRUE(guardrails.empty());
    EXPECT_EQ(completion["status"], "success");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopCheck,
                         ::testing::Values(LoopCase{"assist_stops", "assist", true},
                                           LoopCase{"shadow_goes_on", "shadow", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoteCase {
  const char* name;
  const char* mode;
  bool left_out;
};

class NoteRelevance : public SystemOneRun, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(NoteRelevance, ANoteJudgedBesideTheRequestIsLeftOutOnlyInAssist) {
  const NoteCase& c = GetParam();
  fs::create_directories(project.folder / ".tessary/memory");
  MemoryStore store(project.folder, ".tessary/memory", "project", "0.15.4");
  store.add(
      {{"kind", "convention"}, {"title", "Cubes are red"}, {"body", "Every cube is red."}, {"pinned", true}});
  store.add({{"kind", "fact"},
             {"title", "Cube texture licence"},
             {"body", "The old textures came from a paid pack."},
             {"provenance", "learned"}});
  model.play({{"turns", {text_turn("Fine.")}}});
  judge.play({{"turns", {answer_turn("no", 0.04)}}});
  judged_by(c.mode);

  EXPECT_EQ(run(), EngineOutcome::completed);

  // Only the note that merely matched a word is judged: the pinned one is the user's choice.
  const Json sent = judge.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["body"]["messages"][1]["content"].get<std::string>().find("Cube texture licence"),
            std::string::npos);
  const auto decisions = channel.of_kind("decision_made");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["point"], "memory_relevance");
  EXPECT_EQ(decisions[0]["applied"], c.left_out);
  EXPECT_EQ(decisions[0]["answer"], "no");
  const std::string system = loop_testing::request_messages(model.requests(), 0)[0]["content"];
  EXPECT_NE(system.find("Cubes are red"), std::string::npos);
  EXPECT_EQ(system.find("Cube texture licence") == std::string::npos, c.left_out) << system;
}

INSTANTIATE_TEST_SUITE_P(Modes, NoteRelevance,
                         ::testing::Values(NoteCase{"assist_leaves_out", "assist", true},
                                           NoteCase{"shadow_keeps", "shadow", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessary::agent::runs
