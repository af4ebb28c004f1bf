#pragma once

// OpenAI's Responses API, as a ChatGPT sign-in speaks it: the request body and the reading of its event
// stream. The call itself is `stream_chat` with an endpoint of ApiKind::openai_responses.
//
// The conversation goes out whole on every call (`store: false`: the provider keeps nothing between calls),
// so reasoning carries on only through the reasoning items the provider sent, which come back in
// `reasoning_blocks` and are sent again, encrypted content and all, with the calls they led to.

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "llm/sse.hpp"

namespace tessary::agent::llm {

// The JSON body of one streamed Responses call.
nlohmann::json responses_request_body(const Endpoint& endpoint, const Conversation& conversation,
                                      const std::vector<ToolDefinition>& tools, const CallOptions& options);

// Reads one Responses event stream into `reply`, calling the handlers as the pieces come: text deltas,
// reasoning (summary or raw text; separate summary parts are set apart by a blank line), function calls
// whose arguments arrive in pieces (handed over whole, in output order, when the stream ends), the usage of
// `response.completed` and the errors of `response.failed` and `error` events. Events of other types are
// passed over, so that new kinds of output do not break a reply.
class ResponsesStream {
 public:
  ResponsesStream(std::string provider, StreamHandlers handlers, Reply& reply);

  void event(const SseEvent& event);

  // Hands over the tool calls, the reasoning items and the usage once the stream has ended; tells what went
  // wrong, if anything (empty when the reply completed).
  std::string finish();

 private:
  struct PendingCall {
    std::string item_id;
    ToolCall call;
    bool arguments_final = false;  // the arguments came whole; later pieces are not added
  };

  void item_added(const nlohmann::json& event);
  void item_done(const nlohmann::json& event);
  void text(const nlohmann::json& event);
  void reasoning(const nlohmann::json& event);
  void arguments(const nlohmann::json& event, bool whole);
  void ended(const nlohmann::json& response, const std::string& type);
  PendingCall* call_of(const nlohmann::json& event);

  const std::string provider_;
  const StreamHandlers handlers_;  // a copy: a stream may outlive the handlers it was given
  Reply& reply_;
  std::map<int, PendingCall> calls_;  // by output index
  nlohmann::json reasoning_items_ = nlohmann::json::array();
  std::set<std::string> streamed_items_;  // items whose text or reasoning came in deltas
  std::string reasoning_part_;            // "<item id>/<summary index>" of the last reasoning piece
  bool ended_ = false;
  std::string error_;
};

}  // namespace tessary::agent::llm
