#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/model_client.hpp"
#include "llm/sse.hpp"

namespace tessary::agent::llm {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POSTed when not empty, else a GET
  long timeout_seconds = 0;          // for the whole exchange; 0 leaves streams open as long as bytes flow
  long timeout_ms = 0;  // when set, for the whole exchange and its connection instead: for quick questions
};

struct HttpResult {
  long status = 0;
  bool cancelled = false;
  std::string failure;     // the transport failed: a user's text that names the address
  std::string error_body;  // the body of a reply with a status of 400 or more
};

// One HTTP exchange over libcurl, on the calling thread. The body of a successful reply goes to `on_body`
// as it arrives; a failed reply's body is kept instead. `cancel` ends the exchange at any moment.
HttpResult http_exchange(const HttpRequest& request, const std::function<void(std::string_view)>& on_body,
                         CancelToken* cancel);

// A whole reply kept in memory, for short JSON answers: the body up to `limit` bytes; `too_long` when it
// went beyond (the rest is dropped, not the exchange).
struct HttpReply {
  HttpResult result;
  std::string body;
  bool too_long = false;
};
HttpReply http_exchange_whole(const HttpRequest& request, std::size_t limit, CancelToken* cancel);

// "<provider> answered HTTP <status>: <the provider's own message>".
std::string http_error_text(std::string_view provider, long status, std::string_view body);

// The message of a provider's error object ({"error": {"message": …}} and its usual variants), or empty.
std::string provider_message(std::string_view body);

// For a successful reply that carried no event stream at all (an address that is not the API): names the
// address and shows how the reply began.
std::string no_stream_text(const Endpoint& endpoint, std::string_view url, std::string_view opening);

// The base address with one operation path appended, without doubling the slash.
std::string join_url(std::string_view base, std::string_view path);

Reply stream_openai_chat(const Endpoint& endpoint, const Conversation& conversation,
                         const std::vector<ToolDefinition>& tools, const CallOptions& options,
                         const StreamHandlers& handlers, CancelToken& cancel);

Reply stream_anthropic_messages(const Endpoint& endpoint, const Conversation& conversation,
                                const std::vector<ToolDefinition>& tools, const CallOptions& options,
                                const StreamHandlers& handlers, CancelToken& cancel);

Reply stream_openai_responses(const Endpoint& endpoint, const Conversation& conversation,
                              const std::vector<ToolDefinition>& tools, const CallOptions& options,
                              const StreamHandlers& handlers, CancelToken& cancel);

// Sends a request whose answer is an event stream and hands each event to `on_event`. Sets the reply's
// outcome and error: cancelled, a transport failure, an HTTP error, an answer that was no event stream, or
// else what `finish` says about the stream (an error text, empty when it completed).
void stream_exchange(const Endpoint& endpoint, const HttpRequest& request, CancelToken& cancel, Reply& reply,
                     const std::function<void(const SseEvent&)>& on_event,
                     const std::function<std::string()>& finish);

}  // namespace tessary::agent::llm
