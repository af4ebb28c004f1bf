/*
 * Turns results and failures into HTTP replies: JSON bodies, the {"error": message} shape, the
 * status for each ErrorKind, and stock words for statuses the HTTP layer produced itself.
 */
#include "http/api.hpp"

namespace tessary::agent {

// Compact output (-1, no indentation) with ensure_ascii off, so non-ASCII text goes out as UTF-8
// rather than escapes.
void reply_json(HttpResponse& res, const Json& body, int status) {
  res.status = status;
  // Invalid UTF-8 (say, from a file name) is replaced instead of failing the whole reply.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_error(HttpResponse& res, int status, std::string_view message) {
  reply_json(res, Json{{"error", message}}, status);
}

// failed breaks out to the 500 below, which also answers any value outside the listed enumerators.
int http_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid:
      return 400;
    case ErrorKind::forbidden:
      return 403;
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::conflict:
      return 409;
    case ErrorKind::too_large:
      return 413;
    case ErrorKind::not_text:
      return 422;
    case ErrorKind::too_many:
      return 429;
    case ErrorKind::failed:
      break;
    case ErrorKind::unsupported:
      return 501;
    case ErrorKind::upstream:
      return 502;
    case ErrorKind::unavailable:
      return 503;
  }
  return 500;
}

// Unlisted statuses get generic words: 503 gives "The agent service failed to answer (status
// 503).", 405 gives "The request failed (status 405)."
std::string default_error_message(int status) {
  switch (status) {
    case 400:
      return "The request could not be read.";
    case 404:
      return "There is nothing at this address.";
    case 413:
      return "The request is too large.";
    case 414:
      return "The request address is too long.";
    case 431:
      return "The request's head is too large.";
    case 416:
      return "The requested range is not available.";
    default:
      if (status >= 500) return "The agent service failed to answer (status " + std::to_string(status) + ").";
      return "The request failed (status " + std::to_string(status) + ").";
  }
}

}  // namespace tessary::agent
