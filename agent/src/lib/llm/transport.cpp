/*
 * Runs HTTP exchanges through libcurl's multi interface on the calling thread, polling so that a
 * cancel token can stop them at once. `http_exchange` is the core: `on_write` routes body bytes
 * either to the caller or, after an error status, into a capped error body. `http_exchange_whole`
 * gathers a short body in memory, while `stream_exchange` feeds the bytes to an SseParser and then
 * settles the Reply from the cancel state, the transport failure, the status and the stream's
 * `finish`. `provider_message` pulls a readable message out of provider error bodies for the error
 * texts.
 */
#include "llm/transport.hpp"

#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace tessary::agent::llm {
namespace {

constexpr std::size_t kErrorBodyLimit = 64 * 1024;

void init_curl() {
  static std::once_flag once;
  // Global libcurl setup runs once per process, however many threads make exchanges.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared with `on_write` through CURLOPT_WRITEDATA; it lives on `http_exchange`'s stack for the
// length of the transfer.
struct Exchange {
  CURL* easy = nullptr;
  const std::function<void(std::string_view)>* on_body = nullptr;
  CancelToken* cancel = nullptr;
  std::string error_body;
  bool failed_status = false;
  bool status_known = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Returning a count that differs from the bytes given makes libcurl abort the transfer with a
  // write error, which is how a cancel takes effect mid-body.
  if (exchange.cancel != nullptr && exchange.cancel->cancelled()) return 0;
  // The status is read once, at the first body bytes, when the headers are complete; from then on
  // a status of 400 or more sends every byte to `error_body` instead of to `on_body`.
  if (!exchange.status_known) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    exchange.failed_status = status >= 400;
    exchange.status_known = true;
  }
  if (exchange.failed_status) {
    if (exchange.error_body.size() < kErrorBodyLimit) {
      // The error body is capped at 64 KiB: with 65000 bytes kept and 2000 arriving, only the
      // first 536 are appended.
      exchange.error_body.append(data, std::min(bytes, kErrorBodyLimit - exchange.error_body.size()));
    }
  } else if (*exchange.on_body) {
    (*exchange.on_body)(std::string_view(data, bytes));
  }
  // The full count is returned even when the error body is cut short, so the transfer runs to its
  // end instead of failing.
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpResult http_exchange(const HttpRequest& request, const std::function<void(std::string_view)>& on_body,
                         CancelToken* cancel) {
  init_curl();
  HttpResult result;
  if (cancel != nullptr && cancel->cancelled()) {
    result.cancelled = true;
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    result.failure = "Could not start a connection to " + request.url;
    return result;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : request.headers) {
    // On failure `curl_slist_append` returns null and the list stays owned by `headers`. After the
    // first append it returns the same head, so `release` must come before `reset`, or `reset`
    // would free the list it is about to hold.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) {
      result.failure = "Could not start a connection to " + request.url;
      return result;
    }
    headers.release();
    headers.reset(grown);
  }

  Exchange exchange;
  exchange.easy = easy.get();
  exchange.on_body = &on_body;
  exchange.cancel = cancel;
  // libcurl writes a detailed failure text here; it is preferred over `curl_easy_strerror` when it
  // has been filled.
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // Without signals, libcurl's timeouts do not rely on signal handlers.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 20L);
  // Redirects are not followed, so the status of the address itself is reported.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // A stream that sends nothing at all for ten minutes is dead (a model may think silently for a while).
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 600L);
  if (request.timeout_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, request.timeout_seconds);
  // libcurl keeps whichever total timeout was set last, so `timeout_ms` replaces `timeout_seconds`
  // when both are given.
  if (request.timeout_ms > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, request.timeout_ms);
  }
  if (!request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // POSTFIELDS points into `request.body` without copying it; the request is borrowed for the
    // whole call, so the data outlives the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  curl_multi_add_handle(multi.get(), e);
  CURLM* m = multi.get();
  // The waker interrupts `curl_multi_poll` as soon as a cancel comes, instead of waiting up to a
  // second; it is removed before the multi handle is freed.
  if (cancel != nullptr) cancel->set_waker([m] { curl_multi_wakeup(m); });
  int running = 1;
  // Each turn checks for a cancel, advances the transfer, then waits up to 1000 ms for activity;
  // the loop ends on a cancel, a multi error or a finished transfer.
  while (true) {
    if (cancel != nullptr && cancel->cancelled()) {
      result.cancelled = true;
      break;
    }
    if (curl_multi_perform(m, &running) != CURLM_OK || running == 0) break;
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  if (cancel != nullptr) cancel->set_waker(nullptr);

  CURLcode code = CURLE_OK;
  int left = 0;
  // All queued messages are drained; the result of the transfer's DONE message decides between
  // failure and success.
  while (CURLMsg* message = curl_multi_info_read(m, &left)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  curl_multi_remove_handle(m, e);
  // A cancel seen after the loop counts too: a write aborted by `on_write` shows up as a write
  // error, but it is reported as cancelled, not as a failure.
  if (cancel != nullptr && cancel->cancelled()) result.cancelled = true;
  if (result.cancelled) return result;

  if (code != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? trimmed(error_text) : curl_easy_strerror(code);
    result.failure = "Could not reach " + request.url + ": " + detail;
    return result;
  }
  // The status is read only for a transfer that completed, since a failed transfer reports none.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  result.error_body = std::move(exchange.error_body);
  return result;
}

std::string provider_message(std::string_view body) {
  const auto json = parse_json<nlohmann::json>(body);
  if (json.is_discarded()) return {};
  auto text_of = [](const nlohmann::json& value) -> std::string {
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  const nlohmann::json* object = &json;
  if (json.is_array() && !json.empty()) object = &json.front();  // Google wraps errors in a list
  if (!object->is_object()) return {};
  // The order is: `error` as a string, then `error.message`, then a top-level `message` or
  // `detail`. An `error.message` that is not a string gives empty without trying the others.
  if (const auto error = object->find("error"); error != object->end()) {
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
      if (const auto message = error->find("message"); message != error->end()) return text_of(*message);
    }
  }
  for (const char* key : {"message", "detail"}) {
    if (const auto found = object->find(key); found != object->end() && found->is_string()) {
      return found->get<std::string>();
    }
  }
  return {};
}

HttpReply http_exchange_whole(const HttpRequest& request, std::size_t limit, CancelToken* cancel) {
  HttpReply reply;
  reply.result = http_exchange(
      request,
      [&](std::string_view piece) {
        // Once `too_long` is set it stays set, and the piece that crosses the limit is dropped
        // whole: with a limit of 10, a body of 8 and a piece of 5, the body stays at 8.
        if (reply.body.size() + piece.size() > limit) reply.too_long = true;
        if (!reply.too_long) reply.body.append(piece);
      },
      cancel);
  return reply;
}

std::string http_error_text(std::string_view provider, long status, std::string_view body) {
  std::string message = provider_message(body);
  if (message.empty()) {
    // Without a recognizable message, the first 300 bytes of the body, trimmed, are shown instead.
    message = trimmed(body.substr(0, 300));
  }
  std::string text = std::string(provider) + " answered HTTP " + std::to_string(status);
  if (!message.empty()) text += ": " + message;
  return text;
}

std::string no_stream_text(const Endpoint& endpoint, std::string_view url, std::string_view opening) {
  if (const std::string message = provider_message(opening); !message.empty()) {
    return endpoint.provider + " answered: " + message;
  }
  std::string text = endpoint.provider + " sent no reply stream from " + std::string(url);
  if (const std::string start = trimmed(opening); !start.empty()) text += ": " + start;
  return text;
}

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!path.starts_with('/')) url.push_back('/');
  url.append(path);
  return url;
}

void stream_exchange(const Endpoint& endpoint, const HttpRequest& request, CancelToken& cancel, Reply& reply,
                     const std::function<void(const SseEvent&)>& on_event,
                     const std::function<std::string()>& finish) {
  bool any_event = false;
  std::string opening;  // the first bytes, to tell what came when it was no event stream at all
  SseParser parser([&](const SseEvent& event) {
    any_event = true;
    on_event(event);
  });
  const HttpResult result = http_exchange(
      request,
      [&](std::string_view bytes) {
        // Only the first 200 bytes are kept, enough to show how an answer that was not an event
        // stream began.
        if (opening.size() < 200) opening.append(bytes.substr(0, 200 - opening.size()));
        parser.feed(bytes);
      },
      &cancel);
  if (result.cancelled) {
    reply.outcome = Outcome::cancelled;
    return;
  }
  if (!result.failure.empty()) {
    reply.error = result.failure;
    return;
  }
  // After an error status the body went to `error_body` rather than to the parser, so it is read
  // here as the provider's error; the outcome is left as it was.
  if (result.status >= 400) {
    reply.error = http_error_text(endpoint.provider, result.status, result.error_body);
    reply.http_status = result.status;
    return;
  }
  // `finish` runs only when at least one event was parsed; a successful answer with no events at
  // all is reported as not being an event stream.
  reply.error = any_event ? finish() : no_stream_text(endpoint, request.url, opening);
  reply.outcome = reply.error.empty() ? Outcome::completed : Outcome::failed;
}

}  // namespace tessary::agent::llm
