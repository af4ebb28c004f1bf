// tessary-model-standin: a model provider that plays a script. It speaks the OpenAI-compatible
// chat-completions stream at /v1/chat/completions, Anthropic's Messages stream at /v1/messages and OpenAI's
// Responses stream at /v1/responses, one scripted turn per request, and remembers every request so that
// tests can read what was sent.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

// Shared state of the model server; every handler that reads or writes a field here takes `mutex`
// first.
struct State {
  std::mutex mutex;
  // The loaded script: an array `turns`, and optionally `models` and `models_error` for GET
  // /v1/models.
  Json script = Json{{"turns", Json::array()}};
  // Sized to the turn count by load_script and indexed by turn position in next_turn_for, so the
  // two must always be replaced together.
  std::vector<bool> played;  // by turn index
  // Counts only the requests that ask for a turn, and is used to number the request in the "no
  // turn left" message; loading a script resets it.
  std::size_t request_count = 0;
  // Every recorded request, the model listings included, in arrival order; loading a script
  // empties it.
  Json requests = Json::array();
};

State state;

// Keeps the method, the path, the listed headers that are present, and the body. The body is
// stored as parsed JSON when it parses and as the raw string otherwise. Parsing happens before the
// lock is taken, so the lock is held only for the append.
void record(const httplib::Request& request) {
  Json headers = Json::object();
  for (const char* name : {"Authorization", "x-api-key", "anthropic-version", "Content-Type", "Accept",
                           "chatgpt-account-id", "OpenAI-Beta", "originator"}) {
    if (request.has_header(name)) headers[name] = request.get_header_value(name);
  }
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) body = request.body;
  std::lock_guard lock(state.mutex);
  state.requests.push_back({{"method", request.method},
                            {"path", request.path},
                            {"headers", std::move(headers)},
                            {"body", std::move(body)}});
}

// Problems with the script itself come back as 500s that say what is wrong.
void script_problem(httplib::Response& response, const std::string& message) {
  response.status = 500;
  response.set_content(
      Json{{"error", {{"message", "model stand-in: " + message}, {"type", "standin"}}}}.dump(),
      "application/json");
}

// Replies with the scripted error in the provider's shape. The status defaults to 500. For
// example, {"status":429,"type":"rate_limit_error"} with `anthropic` set gives a 429 whose body
// has type "error" and error.type "rate_limit_error".
void error_reply(httplib::Response& response, const Json& error, bool anthropic) {
  response.status = error.value("status", 500);
  const std::string message = error.value("message", "scripted error");
  Json body;
  if (anthropic) {
    body = {{"type", "error"}, {"error", {{"type", error.value("type", "api_error")}, {"message", message}}}};
  } else {
    body = {
        {"error",
         {{"message", message}, {"type", error.value("type", "invalid_request_error")}, {"code", nullptr}}}};
  }
  response.set_content(body.dump(), "application/json");
}

// One message of the stream to send, and how long to wait before it.
struct Piece {
  // Written to the client exactly as they are, so a piece may be a whole SSE event or arbitrary
  // raw text.
  std::string bytes;
  int delay_ms = 0;
};

// Formats one SSE event: an `event:` line only when a name is given, the compact JSON on one
// `data:` line, then a blank line to end the event.
std::string sse(const Json& data, const std::string& event = {}) {
  std::string text;
  if (!event.empty()) text += "event: " + event + "\n";
  return text + "data: " + data.dump() + "\n\n";
}

// An explicit `finish` wins. Otherwise any chunk carrying a tool_call makes the reason
// "tool_calls", and anything else gives "stop". The Messages callers translate these names to
// their own.
std::string finish_of(const Json& turn) {
  if (turn.contains("finish")) return turn["finish"].get<std::string>();
  for (const auto& chunk : turn.value("chunks", Json::array())) {
    if (chunk.contains("tool_call")) return "tool_calls";
  }
  return "stop";
}

// The turn's `logprobs` (the answer token's top alternatives, the first being the token sent) in the shape
// of a chat-completions choice's `logprobs`.
Json logprobs_of(const Json& turn) {
  // The first alternative is reported as the token that was sent. An empty list gives an empty
  // token with logprob 0 and an empty top_logprobs.
  const Json& alternatives = turn["logprobs"];
  Json first = alternatives.empty() ? Json{{"token", ""}, {"logprob", 0}} : alternatives[0];
  Json token = {
      {"token", first.value("token", "")}, {"logprob", first.value("logprob", 0.0)}, {"bytes", nullptr}};
  Json top = Json::array();
  for (const auto& alternative : alternatives) {
    top.push_back({{"token", alternative.value("token", "")},
                   {"logprob", alternative.value("logprob", 0.0)},
                   {"bytes", nullptr}});
  }
  token["top_logprobs"] = std::move(top);
  return Json{{"content", Json::array({std::move(token)})}};
}

// Chat-completions stream: one chunk event per script chunk, then a chunk carrying finish_reason,
// an optional usage chunk, and `[DONE]`. Each chunk waits its own `delay_ms`, or the turn's when
// it has none.
std::vector<Piece> openai_pieces(const Json& turn, const std::string& model) {
  std::vector<Piece> pieces;
  const int delay = turn.value("delay_ms", 0);
  auto chunk = [&](Json delta, Json finish) {
    return Json{
        {"id", "chatcmpl-standin"},
        {"object", "chat.completion.chunk"},
        {"created", 0},
        {"model", model},
        {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
  };
  // The reasoning delta goes under a field name the script can choose, so a client's handling of
  // different reasoning field names can be tested.
  const std::string reasoning_field = turn.value("reasoning_field", "reasoning_content");
  // Logprobs go out once, attached to the first text chunk only.
  bool logprobs_sent = false;
  // Which tool call a delta belongs to. A chunk with an `id` starts the next call, and a chunk
  // without one continues the current call. For example, chunks {id a}, {arguments}, {id b} get
  // indexes 0, 0 and 1. An explicit `index` overrides this and also becomes the base for later
  // chunks.
  int tool_index = -1;
  for (const auto& item : turn.value("chunks", Json::array())) {
    const int wait = item.value("delay_ms", delay);
    Json delta = Json::object();
    if (item.contains("text")) {
      delta["content"] = item["text"];
      if (!logprobs_sent && turn.contains("logprobs")) {
        logprobs_sent = true;
        Json piece = chunk(std::move(delta), nullptr);
        piece["choices"][0]["logprobs"] = logprobs_of(turn);
        pieces.push_back({sse(piece), wait});
        continue;
      }
    } else if (item.contains("reasoning")) {
      delta[reasoning_field] = item["reasoning"];
    } else if (item.contains("tool_call")) {
      const Json& call = item["tool_call"];
      if (call.contains("index")) {
        tool_index = call["index"].get<int>();
      } else if (call.contains("id") || tool_index < 0) {
        ++tool_index;
      }
      Json piece = {{"index", tool_index}};
      // The id and type are sent only with a call's first chunk; later chunks carry the index and
      // argument text.
      if (call.contains("id")) {
        piece["id"] = call["id"];
        piece["type"] = "function";
      }
      Json function = Json::object();
      if (call.contains("name")) function["name"] = call["name"];
      function["arguments"] = call.value("arguments", "");
      piece["function"] = std::move(function);
      delta["tool_calls"] = Json::array({std::move(piece)});
    } else if (item.contains("stream_error")) {
      // A mid-stream error event; the chunks after it are still sent.
      pieces.push_back(
          {sse(Json{{"error", {{"message", item["stream_error"]}, {"type", "server_error"}}}}), wait});
      continue;
    } else if (item.contains("raw")) {
      // Sent verbatim without SSE framing, so the script can send malformed or partial events.
      pieces.push_back({item["raw"].get<std::string>(), wait});
      continue;
    }
    pieces.push_back({sse(chunk(std::move(delta), nullptr)), wait});
  }
  // A cut turn ends right after its chunks, with no finish chunk, usage or `[DONE]`.
  if (turn.value("cut", false)) return pieces;
  pieces.push_back({sse(chunk(Json::object(), finish_of(turn))), delay});
  if (turn.contains("usage")) {
    const Json& usage = turn["usage"];
    const long long input = usage.value("input", 0LL);
    const long long cache_read = usage.value("cache_read", 0LL);
    const long long cache_write = usage.value("cache_write", 0LL);
    // Prompt tokens add up every kind of input. With input 10, cache_read 5, cache_write 2 and
    // output 3, this gives prompt 17, completion 3, total 20 and cached 5, plus cache_write_tokens
    // 2.
    Json counts = {{"prompt_tokens", input + cache_read + cache_write},
                   {"completion_tokens", usage.value("output", 0LL)},
                   {"total_tokens", input + cache_read + cache_write + usage.value("output", 0LL)},
                   {"prompt_tokens_details", {{"cached_tokens", cache_read}}}};
    if (cache_write > 0) counts["prompt_tokens_details"]["cache_write_tokens"] = cache_write;
    if (usage.contains("cost")) counts["cost"] = usage["cost"];
    Json last = chunk(Json::object(), nullptr);
    // The usage chunk has an empty choices array.
    last["choices"] = Json::array();
    last["usage"] = std::move(counts);
    pieces.push_back({sse(last), delay});
  }
  // `done` defaults to true; setting it false ends the stream without the `[DONE]` sentinel.
  if (turn.value("done", true)) pieces.push_back({"data: [DONE]\n\n", 0});
  return pieces;
}

// Messages stream: message_start and ping, then content blocks that are opened and closed as the
// kind of chunk changes, then message_delta with the stop reason and output tokens, and finally
// message_stop.
std::vector<Piece> anthropic_pieces(const Json& turn, const std::string& model) {
  std::vector<Piece> pieces;
  const int delay = turn.value("delay_ms", 0);
  const Json usage = turn.value("usage", Json::object());
  // message_start reports the input counts and an output count of 1; the real output count arrives
  // in message_delta.
  Json start_usage = {{"input_tokens", usage.value("input", 0LL)},
                      {"cache_read_input_tokens", usage.value("cache_read", 0LL)},
                      {"cache_creation_input_tokens", usage.value("cache_write", 0LL)},
                      {"output_tokens", 1}};
  // With `preamble` false, the stream starts directly with the content blocks.
  if (turn.value("preamble", true)) {
    pieces.push_back({sse({{"type", "message_start"},
                           {"message",
                            {{"id", "msg_standin"},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"model", model},
                             {"content", Json::array()},
                             {"stop_reason", nullptr},
                             {"usage", start_usage}}}},
                          "message_start"),
                      0});
    pieces.push_back({sse({{"type", "ping"}}, "ping"), 0});
  }

  // Index of the current content block, -1 before the first; each open moves it forward by one.
  int block = -1;
  std::string open_kind;  // "text", "thinking", "tool_use" or empty
  int open_tool = -1;
  int tool_index = -1;
  // Closes the open block, if any. A thinking block first gets a fixed signature delta, since the
  // block is always finished before its stop event.
  auto close = [&] {
    if (open_kind.empty()) return;
    if (open_kind == "thinking") {
      pieces.push_back({sse({{"type", "content_block_delta"},
                             {"index", block},
                             {"delta", {{"type", "signature_delta"}, {"signature", "standin-signature"}}}},
                            "content_block_delta"),
                        0});
    }
    pieces.push_back({sse({{"type", "content_block_stop"}, {"index", block}}, "content_block_stop"), 0});
    open_kind.clear();
  };
  // Closes the previous block first, so at most one block is ever open and the indexes only grow.
  auto open = [&](const std::string& kind, Json content) {
    close();
    ++block;
    open_kind = kind;
    pieces.push_back(
        {sse({{"type", "content_block_start"}, {"index", block}, {"content_block", std::move(content)}},
             "content_block_start"),
         0});
  };
  auto delta = [&](Json body, int wait) {
    pieces.push_back({sse({{"type", "content_block_delta"}, {"index", block}, {"delta", std::move(body)}},
                          "content_block_delta"),
                      wait});
  };

  for (const auto& item : turn.value("chunks", Json::array())) {
    const int wait = item.value("delay_ms", delay);
    if (item.contains("text")) {
      // Consecutive text chunks share one block; text that follows reasoning or a tool call opens
      // a new block.
      if (open_kind != "text") open("text", {{"type", "text"}, {"text", ""}});
      delta({{"type", "text_delta"}, {"text", item["text"]}}, wait);
    } else if (item.contains("reasoning")) {
      if (open_kind != "thinking") open("thinking", {{"type", "thinking"}, {"thinking", ""}});
      delta({{"type", "thinking_delta"}, {"thinking", item["reasoning"]}}, wait);
    } else if (item.contains("tool_call")) {
      const Json& call = item["tool_call"];
      if (call.contains("index")) {
        tool_index = call["index"].get<int>();
      } else if (call.contains("id") || tool_index < 0) {
        ++tool_index;
      }
      // A tool chunk opens a new tool_use block when its call index differs from the open block's.
      // For example, {id a}, {arguments}, {id b} make two blocks, and the arguments chunk goes
      // into the first.
      if (open_kind != "tool_use" || open_tool != tool_index) {
        open("tool_use", {{"type", "tool_use"},
                          {"id", call.value("id", "toolu_standin_" + std::to_string(tool_index))},
                          {"name", call.value("name", "")},
                          {"input", Json::object()}});
        open_tool = tool_index;
      }
      delta({{"type", "input_json_delta"}, {"partial_json", call.value("arguments", "")}}, wait);
    } else if (item.contains("stream_error")) {
      // The error event is emitted in place; the open block stays open and later chunks continue.
      pieces.push_back({sse({{"type", "error"},
                             {"error", {{"type", "overloaded_error"}, {"message", item["stream_error"]}}}},
                            "error"),
                        wait});
    } else if (item.contains("raw")) {
      pieces.push_back({item["raw"].get<std::string>(), wait});
    }
  }
  // A cut turn leaves the last block open and sends no message_delta or message_stop.
  if (turn.value("cut", false)) return pieces;
  close();
  // Chat-style finish names are mapped to the Messages stop reasons; any other name passes through
  // unchanged.
  std::string finish = finish_of(turn);
  if (finish == "stop") finish = "end_turn";
  if (finish == "tool_calls") finish = "tool_use";
  if (finish == "length") finish = "max_tokens";
  pieces.push_back({sse({{"type", "message_delta"},
                         {"delta", {{"stop_reason", finish}, {"stop_sequence", nullptr}}},
                         {"usage", {{"output_tokens", usage.value("output", 0LL)}}}},
                        "message_delta"),
                    delay});
  pieces.push_back({sse({{"type", "message_stop"}}, "message_stop"), 0});
  return pieces;
}

// OpenAI's Responses stream, as the Codex CLI reads it: each output item is announced, streamed in deltas
// and closed whole (`response.output_item.done`), and `response.completed` carries the usage.
std::vector<Piece> responses_pieces(const Json& turn, const std::string& model) {
  std::vector<Piece> pieces;
  const int delay = turn.value("delay_ms", 0);
  // The event type goes both in the `event:` line and in the data's `type` field.
  auto event = [](const std::string& type, Json data) {
    data["type"] = type;
    return sse(data, type);
  };
  if (turn.value("preamble", true)) {
    pieces.push_back(
        {event("response.created",
               {{"response", {{"id", "resp_standin"}, {"model", model}, {"status", "in_progress"}}}}),
         0});
  }

  // Index of the current output item, -1 before the first.
  int output_index = -1;
  std::string open_kind;  // "message", "reasoning", "function_call" or empty
  // The item as it was announced; close copies it and adds the accumulated text as content, as
  // summary or as arguments, depending on the kind.
  Json open_item;
  std::string open_text;
  auto close = [&] {
    if (open_kind.empty()) return;
    Json item = open_item;
    if (open_kind == "message") {
      item["content"] =
          Json::array({{{"type", "output_text"}, {"text", open_text}, {"annotations", Json::array()}}});
      item["status"] = "completed";
    } else if (open_kind == "reasoning") {
      item["summary"] = Json::array({{{"type", "summary_text"}, {"text", open_text}}});
    } else {
      item["arguments"] = open_text;
      item["status"] = "completed";
    }
    pieces.push_back(
        {event("response.output_item.done", {{"output_index", output_index}, {"item", item}}), 0});
    open_kind.clear();
    open_text.clear();
  };
  auto open = [&](const std::string& kind, Json item) {
    close();
    ++output_index;
    open_kind = kind;
    open_item = item;
    pieces.push_back(
        {event("response.output_item.added", {{"output_index", output_index}, {"item", item}}), 0});
  };

  for (const auto& chunk : turn.value("chunks", Json::array())) {
    const int wait = chunk.value("delay_ms", delay);
    // Computed before any open; it matches the index the next opened item will get. Deltas use the
    // open item's own id instead.
    const std::string item_id = "item_" + std::to_string(output_index + 1);
    if (chunk.contains("text")) {
      if (open_kind != "message") {
        open("message",
             {{"type", "message"}, {"id", item_id}, {"role", "assistant"}, {"content", Json::array()}});
      }
      open_text += chunk["text"].get<std::string>();
      pieces.push_back({event("response.output_text.delta", {{"item_id", open_item["id"]},
                                                             {"output_index", output_index},
                                                             {"content_index", 0},
                                                             {"delta", chunk["text"]}}),
                        wait});
    } else if (chunk.contains("reasoning")) {
      if (open_kind != "reasoning")
        open("reasoning", {{"type", "reasoning"}, {"id", item_id}, {"summary", Json::array()}});
      open_text += chunk["reasoning"].get<std::string>();
      pieces.push_back({event("response.reasoning_summary_text.delta", {{"item_id", open_item["id"]},
                                                                        {"output_index", output_index},
                                                                        {"summary_index", 0},
                                                                        {"delta", chunk["reasoning"]}}),
                        wait});
    } else if (chunk.contains("tool_call")) {
      const Json& call = chunk["tool_call"];
      // A chunk with an `id` always starts a new function call; argument-only chunks extend the
      // open one.
      if (open_kind != "function_call" || call.contains("id")) {
        open("function_call",
             {{"type", "function_call"},
              {"id", item_id},
              {"call_id", call.value("id", "call_standin_" + std::to_string(output_index + 1))},
              {"name", call.value("name", "")},
              {"arguments", ""}});
      }
      open_text += call.value("arguments", "");
      pieces.push_back(
          {event("response.function_call_arguments.delta", {{"item_id", open_item["id"]},
                                                            {"output_index", output_index},
                                                            {"delta", call.value("arguments", "")}}),
           wait});
    } else if (chunk.contains("custom_tool_call")) {
      // A freeform tool (Codex's apply_patch): its input is plain text, sent whole.
      close();
      ++output_index;
      const Json& call = chunk["custom_tool_call"];
      const Json item = {{"type", "custom_tool_call"},
                         {"id", item_id},
                         {"call_id", call.value("id", "call_standin_" + std::to_string(output_index))},
                         {"name", call.value("name", "")},
                         {"input", call.value("input", "")},
                         {"status", "completed"}};
      pieces.push_back(
          {event("response.output_item.added", {{"output_index", output_index}, {"item", item}}), wait});
      pieces.push_back(
          {event("response.output_item.done", {{"output_index", output_index}, {"item", item}}), 0});
    } else if (chunk.contains("stream_error")) {
      // response.failed is emitted in place and the later chunks are still sent.
      pieces.push_back(
          {event("response.failed",
                 {{"response",
                   {{"id", "resp_standin"},
                    {"status", "failed"},
                    {"error", {{"code", "server_error"}, {"message", chunk["stream_error"]}}}}}}),
           wait});
    } else if (chunk.contains("raw")) {
      pieces.push_back({chunk["raw"].get<std::string>(), wait});
    }
  }
  // A cut turn leaves the open item unfinished and sends no response.completed.
  if (turn.value("cut", false)) return pieces;
  close();
  const Json usage = turn.value("usage", Json::object());
  // Input tokens add the cache counts to the plain input, as in the chat-completions usage.
  const long long input =
      usage.value("input", 0LL) + usage.value("cache_read", 0LL) + usage.value("cache_write", 0LL);
  const long long output = usage.value("output", 0LL);
  pieces.push_back({event("response.completed",
                          {{"response",
                            {{"id", "resp_standin"},
                             {"model", model},
                             {"status", "completed"},
                             {"usage",
                              {{"input_tokens", input},
                               {"input_tokens_details", {{"cached_tokens", usage.value("cache_read", 0LL)}}},
                               {"output_tokens", output},
                               {"output_tokens_details", {{"reasoning_tokens", 0}}},
                               {"total_tokens", input + output}}}}}}),
                    delay});
  return pieces;
}

// A turn as one JSON answer, for requests that do not ask for a stream: the text chunks joined, the tool
// calls whole, the logprobs when the turn has them.
void whole_reply(httplib::Response& response, const Json& turn, const std::string& model, bool anthropic) {
  // A non-streamed reply waits the turn's delay once, before answering.
  if (turn.value("delay_ms", 0) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(turn["delay_ms"]));
  std::string text;
  Json calls = Json::array();
  // Joins the text chunks and rebuilds the tool calls. A chunk with an id, or the first tool
  // chunk, starts a call, and the others append their arguments to the last call. For example, {id
  // a, "{\"x\":"}, {"1}"} give one call with arguments {"x":1}.
  for (const auto& item : turn.value("chunks", Json::array())) {
    if (item.contains("text")) text += item["text"].get<std::string>();
    if (!item.contains("tool_call")) continue;
    const Json& call = item["tool_call"];
    if (call.contains("id") || calls.empty()) {
      calls.push_back(
          {{"id", call.value("id", "call_standin")}, {"name", call.value("name", "")}, {"arguments", ""}});
    }
    calls.back()["arguments"] = calls.back()["arguments"].get<std::string>() + call.value("arguments", "");
  }
  const Json usage = turn.value("usage", Json::object());
  std::string finish = finish_of(turn);
  Json reply;
  if (anthropic) {
    if (finish == "stop") finish = "end_turn";
    if (finish == "tool_calls") finish = "tool_use";
    if (finish == "length") finish = "max_tokens";
    Json content = Json::array();
    if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
    for (const auto& call : calls) {
      content.push_back({{"type", "tool_use"},
                         {"id", call["id"]},
                         {"name", call["name"]},
                         {"input", Json::parse(call["arguments"].get<std::string>(), nullptr, false)}});
    }
    reply = {{"id", "msg_standin"},
             {"type", "message"},
             {"role", "assistant"},
             {"model", model},
             {"content", std::move(content)},
             {"stop_reason", finish},
             {"usage",
              {{"input_tokens", usage.value("input", 0LL)}, {"output_tokens", usage.value("output", 0LL)}}}};
  } else {
    // Content is always a string here, even when the turn has no text.
    Json message = {{"role", "assistant"}, {"content", text}};
    if (!calls.empty()) {
      Json tool_calls = Json::array();
      for (const auto& call : calls) {
        tool_calls.push_back({{"id", call["id"]},
                              {"type", "function"},
                              {"function", {{"name", call["name"]}, {"arguments", call["arguments"]}}}});
      }
      message["tool_calls"] = std::move(tool_calls);
    }
    Json choice = {{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}};
    choice["logprobs"] = turn.contains("logprobs") ? logprobs_of(turn) : Json(nullptr);
    reply = {{"id", "chatcmpl-standin"},
             {"object", "chat.completion"},
             {"created", 0},
             {"model", model},
             {"choices", Json::array({std::move(choice)})},
             {"usage",
              {{"prompt_tokens", usage.value("input", 0LL)},
               {"completion_tokens", usage.value("output", 0LL)},
               {"total_tokens", usage.value("input", 0LL) + usage.value("output", 0LL)}}}};
  }
  response.set_content(reply.dump(), "application/json");
}

// Streams the pieces from one call of the provider. A positive `write_size` splits each piece into
// writes of at most that size, so a 25-byte piece with write_size 10 goes out as 10, 10 and 5
// bytes. Returning false when a write fails stops the stream once the client has gone away.
void play(httplib::Response& response, std::vector<Piece> pieces, bool hang, std::size_t write_size) {
  response.set_chunked_content_provider("text/event-stream", [pieces = std::move(pieces), hang, write_size](
                                                                 std::size_t, httplib::DataSink& sink) {
    for (const auto& piece : pieces) {
      if (piece.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(piece.delay_ms));
      const std::size_t step = write_size > 0 ? write_size : piece.bytes.size();
      for (std::size_t at = 0; at < piece.bytes.size(); at += step) {
        if (!sink.write(piece.bytes.data() + at, std::min(step, piece.bytes.size() - at))) return false;
      }
    }
    // A hanging turn keeps the stream open, sending comments, until the client goes away.
    while (hang) {
      // Comment lines keep the connection active while the turn hangs.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!sink.write(": waiting\n\n", 11)) return false;
    }
    sink.done();
    return true;
  });
}

enum class Api { chat, messages, responses };

// Turns are played in order, but a turn with `when` waits for a request it fits: requests of runs that go
// side by side come in any order, and only what each request carries tells which run it belongs to.
bool fits(const Json& turn, const std::string& body) {
  // `when` tests raw substrings of the request body: `contains` must occur and `lacks` must not,
  // and an empty value skips its test. For example, {"contains":"alpha"} fits only bodies that
  // include the text alpha.
  if (!turn.contains("when")) return true;
  const Json& when = turn["when"];
  const std::string contains = when.value("contains", "");
  const std::string lacks = when.value("lacks", "");
  if (!contains.empty() && body.find(contains) == std::string::npos) return false;
  return lacks.empty() || body.find(lacks) == std::string::npos;
}

// The first turn not played yet that fits the request; the number of turns when none does. Called locked.
std::size_t next_turn_for(const std::string& body) {
  // A turn without `when` fits any request, so an earlier unplayed turn of that kind takes a
  // request before a later turn that would fit it more narrowly.
  const Json& turns = state.script["turns"];
  for (std::size_t at = 0; at < turns.size(); ++at) {
    if (!state.played[at] && fits(turns[at], body)) return at;
  }
  return turns.size();
}

// Records the request, picks and marks a turn under the lock, then builds and sends the reply
// after releasing it, so long delays do not block other requests.
void turn_reply(const httplib::Request& request, httplib::Response& response, Api api) {
  const bool anthropic = api == Api::messages;
  record(request);
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string model = body.is_object() ? body.value("model", "") : "";
  Json turn;
  {
    std::lock_guard lock(state.mutex);
    const Json& turns = state.script["turns"];
    // Counted before the turn is picked, so a request that finds no turn still gets its own
    // number.
    ++state.request_count;
    const std::size_t at = next_turn_for(request.body);
    if (at >= turns.size()) {
      script_problem(response,
                     "the script has no turn left for request " + std::to_string(state.request_count));
      return;
    }
    // Marked played before the reply is built, so error turns are also used up once.
    state.played[at] = true;
    turn = turns[at];
  }
  // An error turn answers the same way whether or not a stream was asked for.
  if (turn.contains("error")) {
    error_reply(response, turn["error"], anthropic);
    return;
  }
  // Responses requests always stream. Chat and Messages stream only when the body is an object
  // with `stream` true.
  if (api != Api::responses && (!body.is_object() || !body.value("stream", false))) {
    whole_reply(response, turn, model, anthropic);
    return;
  }
  auto pieces = api == Api::messages    ? anthropic_pieces(turn, model)
                : api == Api::responses ? responses_pieces(turn, model)
                                        : openai_pieces(turn, model);
  // `hang` and `write_size` come from the turn, so each turn can shape its own delivery.
  play(response, std::move(pieces), turn.value("hang", false), turn.value("write_size", 0));
}

// Checks the script's shape, then replaces it and resets the play marks, the request count and the
// recorded requests together under one lock.
bool load_script(const Json& script, std::string& problem) {
  if (!script.is_object() || !script.contains("turns") || !script["turns"].is_array()) {
    problem = "a script is an object with an array \"turns\"";
    return false;
  }
  std::lock_guard lock(state.mutex);
  state.script = script;
  state.played.assign(script["turns"].size(), false);
  state.request_count = 0;
  state.requests = Json::array();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // At most one argument is accepted, the script path, and it may not look like an option.
  if (argc > 2 || (argc == 2 && std::string(argv[1]).starts_with("-"))) {
    std::cerr << "usage: tessary-model-standin [script.json]\n";
    return 2;
  }
  if (argc == 2) {
    std::ifstream file(argv[1]);
    std::stringstream text;
    text << file.rdbuf();
    std::string problem;
    const Json script = Json::parse(text.str(), nullptr, false);
    // A file that cannot be opened reads as empty text, so it fails here too, with "not readable
    // JSON" because no problem was set.
    if (!file || script.is_discarded() || !load_script(script, problem)) {
      std::cerr << "tessary-model-standin: cannot use the script " << argv[1] << ": "
                << (problem.empty() ? "not readable JSON" : problem) << "\n";
      return 2;
    }
  }

  httplib::Server server;
  // Loading a script over HTTP resets everything, as the startup load does; a body that is not
  // JSON keeps the "not JSON" problem.
  server.Post("/script", [](const httplib::Request& request, httplib::Response& response) {
    std::string problem = "not JSON";
    const Json script = Json::parse(request.body, nullptr, false);
    if (script.is_discarded() || !load_script(script, problem)) {
      response.status = 400;
      response.set_content(Json{{"error", problem}}.dump(), "application/json");
      return;
    }
    response.set_content(R"({"ok":true})", "application/json");
  });
  server.Get("/requests", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state.mutex);
    response.set_content(state.requests.dump(), "application/json");
  });
  server.Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
    turn_reply(request, response, Api::chat);
  });
  server.Post("/v1/responses", [](const httplib::Request& request, httplib::Response& response) {
    turn_reply(request, response, Api::responses);
  });
  server.Post("/v1/messages", [](const httplib::Request& request, httplib::Response& response) {
    turn_reply(request, response, Api::messages);
  });
  // The listing uses the Messages shape when an x-api-key header is present and the OpenAI shape
  // otherwise. Without `models` in the script, two default models are listed.
  server.Get("/v1/models", [](const httplib::Request& request, httplib::Response& response) {
    record(request);
    const bool anthropic = request.has_header("x-api-key");
    Json models;
    Json error;
    {
      std::lock_guard lock(state.mutex);
      models = state.script.value(
          "models",
          Json::array({{{"id", "standin-small"}, {"name", "Stand-in Small"}}, {{"id", "standin-large"}}}));
      // A scripted `models_error` replaces the listing with an error in the same shape as the
      // listing.
      error = state.script.value("models_error", Json());
    }
    if (!error.is_null()) {
      error_reply(response, error, anthropic);
      return;
    }
    Json data = Json::array();
    for (const auto& model : models) {
      Json entry = {{"id", model.value("id", "")}};
      if (anthropic) {
        entry["type"] = "model";
        if (model.contains("name")) entry["display_name"] = model["name"];
      } else {
        entry["object"] = "model";
        entry["owned_by"] = "standin";
        if (model.contains("name")) entry["name"] = model["name"];
      }
      data.push_back(std::move(entry));
    }
    Json reply =
        anthropic ? Json{{"data", data}, {"has_more", false}} : Json{{"object", "list"}, {"data", data}};
    response.set_content(reply.dump(), "application/json");
  });

  // Binds to a free loopback port and prints it as a `PORT=` line, flushing so a reader of the
  // output sees it before the server starts to block.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "tessary-model-standin: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::printf("PORT=%d\n", port);
  std::fflush(stdout);
  // The exit status is 1 when serving ends in failure.
  return server.listen_after_bind() ? 0 : 1;
}
