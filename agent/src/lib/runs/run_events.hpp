#pragma once

// Every kind of event a run's log holds, with the one function that makes each. The client decodes these
// objects by their `type` and reads exactly the members written here, so an event is never spelled out as
// literal JSON anywhere else: a new kind, or a new member of one, is added here and nowhere else.
//
// The members keep the order they are written in, and optional ones are left out rather than sent empty
// unless noted: logs already on disk were written that way, and a reader must find the same text in both.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent::runs::events {

using Json = nlohmann::ordered_json;

// The `type` of each kind, for readers of a log that pick events out by kind.
namespace kind {
inline constexpr const char* run_state = "run_state";
inline constexpr const char* context = "context";
inline constexpr const char* session = "session";
inline constexpr const char* text = "text";
inline constexpr const char* text_delta = "text_delta";
inline constexpr const char* thinking_delta = "thinking_delta";
inline constexpr const char* tool_call = "tool_call";
inline constexpr const char* tool_result = "tool_result";
inline constexpr const char* approval_required = "approval_required";
inline constexpr const char* approval_resolved = "approval_resolved";
inline constexpr const char* decision_made = "decision_made";
inline constexpr const char* fast = "fast";
inline constexpr const char* payment = "payment";
inline constexpr const char* reverted = "reverted";
inline constexpr const char* fragment_update = "fragment_update";
inline constexpr const char* memory_saved = "memory_saved";
inline constexpr const char* memory_recalled = "memory_recalled";
inline constexpr const char* usage = "usage";
inline constexpr const char* guardrail = "guardrail";
inline constexpr const char* verification = "verification";
inline constexpr const char* error = "error";
inline constexpr const char* completion = "completion";
inline constexpr const char* feedback = "feedback";
}  // namespace kind

// The run's state changed: `queued`, `running`, or one that ends it (`completed`, `failed`, `cancelled`).
inline Json run_state(std::string_view state) {
  return Json{{"type", kind::run_state}, {"state", state}};
}

// What the agent was given: `pieces` is an array of {id, source, label, tokens, reason, content}; the hash
// fingerprints the stable part of the system prompt (sent even when empty).
inline Json context(const Json& pieces, std::string_view prompt_hash) {
  return Json{{"type", kind::context}, {"pieces", pieces}, {"promptHash", prompt_hash}};
}

inline Json session(std::string_view engine, std::string_view model, const std::vector<std::string>& tools) {
  return Json{{"type", kind::session}, {"engine", engine}, {"model", model}, {"tools", tools}};
}

// A whole message of the agent, or one of the user's ("**You:** …" for steering), in markdown.
inline Json text(std::string_view text) {
  return Json{{"type", kind::text}, {"text", text}};
}

// A piece of a message as it streams; the client shows a message from its `text` event only.
inline Json text_delta(std::string_view delta) {
  return Json{{"type", kind::text_delta}, {"delta", delta}};
}

inline Json thinking_delta(std::string_view delta) {
  return Json{{"type", kind::thinking_delta}, {"delta", delta}};
}

// `args` is the call's arguments as an object (an empty one when the model sent something else).
inline Json tool_call(std::string_view tool_call_id, std::string_view name, const Json& args) {
  return Json{{"type", kind::tool_call}, {"toolCallId", tool_call_id}, {"name", name}, {"args", args}};
}

inline Json tool_result(std::string_view tool_call_id, std::string_view name, bool is_error,
                        std::string_view summary) {
  return Json{{"type", kind::tool_result},
              {"toolCallId", tool_call_id},
              {"name", name},
              {"isError", is_error},
              {"summary", summary}};
}

inline Json approval_required(std::string_view tool_call_id, std::string_view name, std::string_view risk,
                              std::string_view preview) {
  return Json{{"type", kind::approval_required},
              {"toolCallId", tool_call_id},
              {"name", name},
              {"risk", risk},
              {"preview", preview}};
}

inline Json approval_resolved(std::string_view tool_call_id, bool approved) {
  return Json{{"type", kind::approval_resolved}, {"toolCallId", tool_call_id}, {"approved", approved}};
}

struct Decision {
  std::string point{};
  std::string summary{};
  bool applied = false;
  std::string provider{};
  std::optional<std::string> confidence_source{};
  std::optional<std::string> tool_call_id{};  // the pending approval the decision estimates, if any
  // What System One was asked and said, for the record; left out of decisions that asked nobody.
  std::optional<std::string> question{};
  std::optional<std::string> answer{};  // `yes` or `no`; absent when no provider answered
  std::optional<double> confidence{};   // of the answer given, 0.5 to 1
  std::optional<double> ms{};           // the whole judgement, providers that failed included
};

inline Json decision_made(const Decision& decision) {
  Json event{{"type", kind::decision_made},
             {"point", decision.point},
             {"summary", decision.summary},
             {"applied", decision.applied},
             {"provider", decision.provider}};
  if (decision.confidence_source) event["confidenceSource"] = *decision.confidence_source;
  if (decision.tool_call_id) event["toolCallId"] = *decision.tool_call_id;
  if (decision.question) event["question"] = *decision.question;
  if (decision.answer) event["answer"] = *decision.answer;
  if (decision.confidence) event["confidence"] = *decision.confidence;
  if (decision.ms) event["ms"] = *decision.ms;
  return event;
}

// A fast path the agent took (`edit`, `search`, `compact`, …) and how long it took.
inline Json fast(std::string_view fast_kind, bool ok, double ms, std::optional<std::string> note = {}) {
  Json event{{"type", kind::fast}, {"kind", fast_kind}, {"ok", ok}, {"ms", ms}};
  if (note) event["note"] = *note;
  return event;
}

struct Payment {
  std::string outcome{};
  double usd = 0;
  std::string host{};
  std::string by{};
  std::string reason{};
  std::string need{};
  std::optional<Json> judge{};  // {provider, source, answers}
};

inline Json payment(const Payment& payment) {
  Json event{{"type", kind::payment}, {"outcome", payment.outcome}, {"usd", payment.usd},
             {"host", payment.host},  {"by", payment.by},           {"reason", payment.reason},
             {"need", payment.need}};
  if (payment.judge) event["judge"] = *payment.judge;
  return event;
}

// The files an undo put back or deleted, as project-relative paths.
inline Json reverted(const std::vector<std::string>& files) {
  return Json{{"type", kind::reverted}, {"files", files}};
}

// A project file the run wrote; `before` is its content until then, null when the file is new (always sent:
// undo tells a new file from an unknown one by it).
inline Json fragment_update(std::string_view file_path, std::string_view code,
                            const std::optional<std::string>& before) {
  return Json{{"type", kind::fragment_update},
              {"filePath", file_path},
              {"code", code},
              {"before", before ? Json(*before) : Json(nullptr)}};
}

// `items` is an array of {kind, title}.
inline Json memory_saved(std::string_view scope, const Json& items) {
  return Json{{"type", kind::memory_saved}, {"scope", scope}, {"items", items}};
}

// `items` is an array of {scope, kind, title}.
inline Json memory_recalled(const Json& items, bool after_failure) {
  return Json{{"type", kind::memory_recalled}, {"items", items}, {"afterFailure", after_failure}};
}

struct Usage {
  double cost_usd = 0;
  long long input = 0;
  long long output = 0;
  long long cache_read = 0;
  long long cache_write = 0;
};

// One model call's tokens and cost.
inline Json usage(const Usage& usage, std::string_view model) {
  return Json{{"type", kind::usage},
              {"usage",
               {{"costUsd", usage.cost_usd},
                {"input", usage.input},
                {"output", usage.output},
                {"cacheRead", usage.cache_read},
                {"cacheWrite", usage.cache_write}}},
              {"model", model}};
}

// A limit the run met: its kind (`budget`, `step_limit`, `sandbox`, `permission_denied`, …), what happened
// and what the service did about it.
inline Json guardrail(std::string_view guardrail_kind, std::string_view detail, std::string_view action) {
  return Json{{"type", kind::guardrail}, {"kind", guardrail_kind}, {"detail", detail}, {"action", action}};
}

struct Verification {
  bool pass = false;
  std::string kind{};  // `build`, …
  int attempt = 1;     // from 1
  std::string summary{};
  bool screenshot = false;  // a smoke-check picture was kept
  bool baseline = false;    // a new XR baseline can be accepted
};

inline Json verification(const Verification& check) {
  return Json{{"type", kind::verification}, {"pass", check.pass},       {"kind", check.kind},
              {"attempt", check.attempt},   {"summary", check.summary}, {"screenshot", check.screenshot},
              {"baseline", check.baseline}};
}

// A failure of the run, in the user's words.
inline Json error(std::string_view message) {
  return Json{{"type", kind::error}, {"message", message}};
}

// How the agent ended (`success` or another word); the summary, its last message, is left out when empty.
inline Json completion(std::string_view status, std::string_view summary) {
  Json event{{"type", kind::completion}, {"status", status}};
  if (!summary.empty()) event["summary"] = summary;
  return event;
}

struct Feedback {
  long long target_seq = 0;
  std::string rating{};          // `up`, `down` or `none`
  Json reasons = Json::array();  // left out when empty
  std::string comment{};         // left out when empty
  std::optional<bool> shared{};  // left out when the rating did not say
};

inline Json feedback(const Feedback& feedback) {
  Json event{{"type", kind::feedback}, {"targetSeq", feedback.target_seq}, {"rating", feedback.rating}};
  if (!feedback.reasons.empty()) event["reasons"] = feedback.reasons;
  if (!feedback.comment.empty()) event["comment"] = feedback.comment;
  if (feedback.shared) event["shared"] = *feedback.shared;
  return event;
}

}  // namespace tessary::agent::runs::events
