// Each event kind as the wire carries it. The expected texts are written out literally: logs on disk and
// the client both depend on the exact members and their order, so a change here must be a deliberate one.

#include "runs/run_events.hpp"

#include <gtest/gtest.h>

namespace tessary::agent::runs {
namespace {

// One row of the table: a readable name for the test, the event built by its `events::` helper,
// and the exact compact text its `dump()` must give.
struct EventCase {
  const char* name;
  events::Json event;
  const char* wire;
};

// gtest calls PrintTo to show a parameter in failure output. Printing only the name keeps that
// output readable instead of showing the struct's raw bytes.
void PrintTo(const EventCase& test, std::ostream* out) {
  *out << test.name;
}

// A value-parameterised suite: every row of the table below becomes its own test, named by the
// generator at its end.
class EventsOnTheWire : public ::testing::TestWithParam<EventCase> {};

// Compares the dump text character for character, so member order, member presence and number
// formatting all count. For example, `ms = 310` must print as `310.0`, and optional members left
// unset must be absent rather than null.
TEST_P(EventsOnTheWire, AreWrittenExactlyAsTheClientReadsThem) {
  EXPECT_EQ(GetParam().event.dump(), GetParam().wire);
}

// The one piece used by the context row. The expected wire text lists its members in the same
// order as they are written here.
const events::Json kPieces = events::Json::parse(
    R"([{"id":"rules","source":"project","label":"Rules","tokens":12,"reason":"always","content":"Be kind"}])");

// Besides one row per event kind, the table pins down what happens to members that are left out. A
// context with no hash still writes `promptHash` as an empty string. A completion with an empty
// summary drops `summary`. A fast event with no note drops `note`. A new file's fragment_update
// writes `before` as null. A verification with no screenshot or baseline given still writes both
// as false. Feedback with only a rating drops reasons, comment and shared.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, EventsOnTheWire,
    ::testing::Values(
        EventCase{"run_state", events::run_state("running"), R"({"type":"run_state","state":"running"})"},
        EventCase{
            "context", events::context(kPieces, "ab12"),
            R"({"type":"context","pieces":[{"id":"rules","source":"project","label":"Rules","tokens":12,)"
            R"("reason":"always","content":"Be kind"}],"promptHash":"ab12"})"},
        EventCase{"context without a hash", events::context(events::Json::array(), ""),
                  R"({"type":"context","pieces":[],"promptHash":""})"},
        EventCase{
            "session", events::session("pi", "gpt-test", {"read_file", "run_command"}),
            R"({"type":"session","engine":"pi","model":"gpt-test","tools":["read_file","run_command"]})"},
        EventCase{"text", events::text("**You:** make it red"),
                  R"({"type":"text","text":"**You:** make it red"})"},
        EventCase{"text_delta", events::text_delta("Hel"), R"({"type":"text_delta","delta":"Hel"})"},
        EventCase{"thinking_delta", events::thinking_delta("hmm"),
                  R"({"type":"thinking_delta","delta":"hmm"})"},
        EventCase{
            "tool_call", events::tool_call("c1", "read_file", {{"file_path", "src/App.jsx"}}),
            R"({"type":"tool_call","toolCallId":"c1","name":"read_file","args":{"file_path":"src/App.jsx"}})"},
        EventCase{"tool_result", events::tool_result("c1", "read_file", false, "120 bytes"),
                  R"({"type":"tool_result","toolCallId":"c1","name":"read_file","isError":false,)"
                  R"("summary":"120 bytes"})"},
        EventCase{"approval_required", events::approval_required("c2", "run_command", "high", "npm i three"),
                  R"({"type":"approval_required","toolCallId":"c2","name":"run_command","risk":"high",)"
                  R"("preview":"npm i three"})"},
        EventCase{"approval_resolved", events::approval_resolved("c2", false),
                  R"({"type":"approval_resolved","toolCallId":"c2","approved":false})"},
        EventCase{"decision_made",
                  events::decision_made({.point = "approval",
                                         .summary = "likely safe",
                                         .applied = true,
                                         .provider = "local",
                                         .confidence_source = "history",
                                         .tool_call_id = "c2"}),
                  R"({"type":"decision_made","point":"approval","summary":"likely safe","applied":true,)"
                  R"("provider":"local","confidenceSource":"history","toolCallId":"c2"})"},
        EventCase{
            "decision_made by System One",
            events::decision_made({.point = "approval_risk",
                                   .summary = "harmless, 0.97",
                                   .applied = false,
                                   .provider = "vur",
                                   .confidence_source = "logprobs",
                                   .tool_call_id = "c3",
                                   .question = "is this command harmless: touch a",
                                   .answer = "yes",
                                   .confidence = 0.97,
                                   .ms = 310}),
            R"({"type":"decision_made","point":"approval_risk","summary":"harmless, 0.97","applied":false,)"
            R"("provider":"vur","confidenceSource":"logprobs","toolCallId":"c3",)"
            R"("question":"is this command harmless: touch a","answer":"yes","confidence":0.97,"ms":310.0})"},
        EventCase{
            "decision_made without its optional members",
            events::decision_made({.point = "model", .summary = "kept", .applied = false, .provider = "x"}),
            R"({"type":"decision_made","point":"model","summary":"kept","applied":false,"provider":"x"})"},
        EventCase{"fast", events::fast("edit", true, 12.5, "one hunk"),
                  R"({"type":"fast","kind":"edit","ok":true,"ms":12.5,"note":"one hunk"})"},
        EventCase{"fast without a note", events::fast("search", false, 3),
                  R"({"type":"fast","kind":"search","ok":false,"ms":3.0})"},
        EventCase{"payment",
                  events::payment({.outcome = "paid",
                                   .usd = 0.25,
                                   .host = "api.example",
                                   .by = "wallet",
                                   .reason = "data",
                                   .need = "tiles",
                                   .judge = events::Json{{"provider", "p"}}}),
                  R"({"type":"payment","outcome":"paid","usd":0.25,"host":"api.example","by":"wallet",)"
                  R"("reason":"data","need":"tiles","judge":{"provider":"p"}})"},
        EventCase{"reverted", events::reverted({"a.js", "b.js"}),
                  R"({"type":"reverted","files":["a.js","b.js"]})"},
        EventCase{"fragment_update", events::fragment_update("a.js", "new", std::string("old")),
                  R"({"type":"fragment_update","filePath":"a.js","code":"new","before":"old"})"},
        EventCase{"fragment_update of a new file", events::fragment_update("a.js", "new", std::nullopt),
                  R"({"type":"fragment_update","filePath":"a.js","code":"new","before":null})"},
        EventCase{
            "memory_saved", events::memory_saved("project", {{{"kind", "fact"}, {"title", "Uses R3F"}}}),
            R"({"type":"memory_saved","scope":"project","items":[{"kind":"fact","title":"Uses R3F"}]})"},
        EventCase{"memory_recalled", events::memory_recalled(events::Json::array(), false),
                  R"({"type":"memory_recalled","items":[],"afterFailure":false})"},
        EventCase{
            "usage",
            events::usage({.cost_usd = 0.5, .input = 10, .output = 20, .cache_read = 3, .cache_write = 4},
                          "gpt-test"),
            R"({"type":"usage","usage":{"costUsd":0.5,"input":10,"output":20,"cacheRead":3,)"
            R"("cacheWrite":4},"model":"gpt-test"})"},
        EventCase{"guardrail", events::guardrail("budget", "over", "stopped"),
                  R"({"type":"guardrail","kind":"budget","detail":"over","action":"stopped"})"},
        EventCase{"verification",
                  events::verification({.pass = true, .kind = "build", .attempt = 2, .summary = "ok"}),
                  R"({"type":"verification","pass":true,"kind":"build","attempt":2,"summary":"ok",)"
                  R"("screenshot":false,"baseline":false})"},
        EventCase{"error", events::error("It broke."), R"({"type":"error","message":"It broke."})"},
        EventCase{"completion", events::completion("success", "Done."),
                  R"({"type":"completion","status":"success","summary":"Done."})"},
        EventCase{"completion without a summary", events::completion("stopped", ""),
                  R"({"type":"completion","status":"stopped"})"},
        EventCase{
            "feedback",
            events::feedback(
                {.target_seq = 7, .rating = "down", .reasons = {"wrong"}, .comment = "no", .shared = false}),
            R"({"type":"feedback","targetSeq":7,"rating":"down","reasons":["wrong"],"comment":"no",)"
            R"("shared":false})"},
        EventCase{"feedback with only a rating", events::feedback({.target_seq = 3, .rating = "up"}),
                  R"({"type":"feedback","targetSeq":3,"rating":"up"})"}),
    [](const ::testing::TestParamInfo<EventCase>& info) {
      // Builds the test name from the row's name. Every character that is not a letter or digit
      // becomes an underscore, so "decision_made by System One" becomes
      // "decision_made_by_System_One". Two rows whose names differ only in such characters would
      // clash after this mapping.
      std::string name;
      for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      // The cast to unsigned char above keeps std::isalnum defined for bytes above 127, which a
      // plain char may hold as negative values.
      return name;
    });

}  // namespace
}  // namespace tessary::agent::runs
