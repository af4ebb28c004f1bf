/*
 * Handles Fast mode's three calls to the hosted service: apply, search and compact each build a
 * JSON body and hand it to post, which sends it with the bearer token, times it, and turns a
 * cancel, a transport failure, an HTTP error, an oversized reply or a non-object reply into a note
 * with `ok` false. On success post returns the reply as JSON text, which each caller parses again
 * to pick out its own field. apply also refuses a merged file that still has elision markers, and
 * search turns the results into plain text for the model.
 */
#include "agent/fast_mode.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "llm/transport.hpp"

namespace tessary::agent::runs {

namespace {

// A reply past this size comes back flagged too_long, and post reports that as a failure instead
// of parsing it.
constexpr std::size_t kReplyLimit = 8 * 1024 * 1024;  // a merged file of the largest size the service takes
// Each route has its own timeout in milliseconds: 30 s for apply and search, 15 s for compact.
constexpr long kEditTimeoutMs = 30'000;
constexpr long kSearchTimeoutMs = 30'000;
constexpr long kCompactTimeoutMs = 15'000;

// The cast to unsigned char keeps bytes above 127 from reaching isspace as negative values. A
// trailing "\r" from CRLF text is stripped here as well.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

// What the hosted service said went wrong: its `error`, else the status.
std::string refusal_text(long status, const std::string& body) {
  // Parsing without exceptions turns a malformed body into a non-object, so it falls through to
  // the status text.
  const Json reply = Json::parse(body, nullptr, false);
  if (reply.is_object()) {
    const auto error = reply.find("error");
    if (error != reply.end() && error->is_string() && !error->get<std::string>().empty()) {
      return "the hosted service refused (" + std::to_string(status) + "): " + error->get<std::string>();
    }
  }
  // The sign-in hint only appears when the body carried no `error` text of its own.
  if (status == 401) return "the hosted service wants you signed in again (HTTP 401)";
  return "the hosted service answered HTTP " + std::to_string(status);
}

}  // namespace

bool is_elision_marker(std::string_view line) {
  std::string_view text = trimmed(line);
  bool commented = false;
  for (const std::string_view opener : {"{/*", "<!--", "//", "/*", "#", "--", ";", "*"}) {
    if (text.starts_with(opener)) {
      text.remove_prefix(opener.size());
      commented = true;
      break;
    }
  }
  if (!commented) return false;
  text = trimmed(text);
  return text.starts_with("...") || text.starts_with("…");
}

// Checks each line split on '\n', including a last line with no newline; empty content has no
// lines and gives false.
bool has_elision_markers(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (is_elision_marker(content.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

FastMode::FastMode(std::string hosted_url, std::string access_token, llm::CancelToken* cancel)
    : hosted_url_(std::move(hosted_url)), access_token_(std::move(access_token)), cancel_(cancel) {}

FastAnswer FastMode::post(const char* route, const Json& body, long timeout_ms) const {
  const auto started = std::chrono::steady_clock::now();
  llm::HttpRequest request;
  request.url = llm::join_url(hosted_url_, route);
  request.headers = {"Authorization: Bearer " + access_token_, "Content-Type: application/json",
                     "Accept: application/json"};
  // The replace handler turns invalid UTF-8 in file contents into replacement characters, so dump
  // does not throw.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout_ms = timeout_ms;
  const llm::HttpReply answered = llm::http_exchange_whole(request, kReplyLimit, cancel_);
  const llm::HttpResult& result = answered.result;
  const std::string& received = answered.body;
  const bool too_long = answered.too_long;
  FastAnswer answer;
  // The time covers the whole exchange, so failed calls also report how long they took.
  answer.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A cancel is checked first, so a cancelled exchange reads "cancelled" whatever else came back.
  if (result.cancelled) {
    answer.note = "cancelled";
  } else if (!result.failure.empty()) {
    answer.note = result.failure;
  } else if (result.status >= 400) {
    answer.note = refusal_text(result.status, result.error_body);
  } else if (too_long) {
    answer.note = "the hosted service answered more than expected";
  } else {
    const Json reply = Json::parse(received, nullptr, false);
    if (!reply.is_object()) {
      answer.note = "the hosted service answered something that is not a JSON object";
    } else {
      answer.ok = true;
      // The text is re-dumped from a parsed object, so the callers' parse of it, which can throw,
      // always succeeds.
      answer.text = reply.dump();
    }
  }
  // The token never reaches a note, should a server echo it.
  if (access_token_.size() >= 4) {
    for (auto at = answer.note.find(access_token_); at != std::string::npos;
         at = answer.note.find(access_token_, at)) {
      answer.note.replace(at, access_token_.size(), "…");
    }
  }
  return answer;
}

FastAnswer FastMode::apply(const std::string& path, const std::string& original,
                           const std::string& edit) const {
  FastAnswer answer =
      post("/api/fast/apply", Json{{"path", path}, {"original", original}, {"edit", edit}}, kEditTimeoutMs);
  if (!answer.ok) return answer;
  const Json reply = Json::parse(answer.text);
  const auto content = reply.find("content");
  if (content == reply.end() || !content->is_string()) {
    return FastAnswer{
        .ok = false, .text = {}, .note = "the hosted service sent no merged file", .ms = answer.ms};
  }
  answer.text = content->get<std::string>();
  // This check scans the merged text line by line with is_elision_marker.
  if (has_elision_markers(answer.text)) {
    // Written as it is, the file would lose what the markers stand for.
    return FastAnswer{
        .ok = false, .text = {}, .note = "the merged file still has left-out parts", .ms = answer.ms};
  }
  return answer;
}

FastAnswer FastMode::search(const std::string& query, const std::vector<FastFile>& files) const {
  Json sent = Json::array();
  // Every file's whole content goes in the one request.
  for (const FastFile& file : files) sent.push_back({{"path", file.path}, {"content", file.content}});
  FastAnswer answer =
      post("/api/fast/search", Json{{"query", query}, {"files", std::move(sent)}}, kSearchTimeoutMs);
  if (!answer.ok) return answer;
  const Json reply = Json::parse(answer.text);
  const auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) {
    return FastAnswer{.ok = false, .text = {}, .note = "the hosted service sent no results", .ms = answer.ms};
  }
  std::string text;
  // Results without a string path are skipped. A missing line or score shows as 0, so one result
  // reads "src/a.ts:0 (score 0.00)", then its snippet ending in a newline, then a blank line.
  for (const Json& result : *results) {
    if (!result.is_object() || !result.contains("path") || !result["path"].is_string()) continue;
    const std::string path = result["path"].get<std::string>();
    const long long line =
        result.contains("line") && result["line"].is_number() ? result["line"].get<long long>() : 0;
    const double score =
        result.contains("score") && result["score"].is_number() ? result["score"].get<double>() : 0;
    char score_text[32];
    std::snprintf(score_text, sizeof score_text, "%.2f", score);
    text += path + ":" + std::to_string(line) + " (score " + score_text + ")\n";
    std::string snippet = result.contains("snippet") && result["snippet"].is_string()
                              ? result["snippet"].get<std::string>()
                              : "";
    if (!snippet.empty() && snippet.back() != '\n') snippet += '\n';
    text += snippet + "\n";
  }
  // No usable results still counts as success, with a fixed sentence the model can read.
  answer.text = text.empty() ? "No code matched the question." : text;
  return answer;
}

FastAnswer FastMode::compact(const std::string& output) const {
  FastAnswer answer = post("/api/fast/compact", Json{{"text", output}}, kCompactTimeoutMs);
  if (!answer.ok) return answer;
  const Json reply = Json::parse(answer.text);
  const auto text = reply.find("text");
  if (text == reply.end() || !text->is_string()) {
    return FastAnswer{.ok = false, .text = {}, .note = "the hosted service sent no text", .ms = answer.ms};
  }
  answer.text = text->get<std::string>();
  return answer;
}

}  // namespace tessary::agent::runs
