/*
 * Holds the request and response pieces the HTTP layer shares: case-insensitive name comparison,
 * header and parameter lookup, response body setters, query-string parsing and single Range header
 * parsing. A response carries its body in one of three forms (text, a sized reader or a stream),
 * and each setter clears the other two and sets Content-Type, so the last setter called decides
 * the body. parse_byte_range returns the whole content for any Range it does not understand, and
 * Unsatisfiable only when a well-formed range starts at or past the end.
 */
#include "http/http_message.hpp"

#include <charconv>
#include <limits>

#include "http/router.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digits only; a number too large for size_t reads as the largest one, which no content reaches.
std::optional<std::size_t> position(std::string_view digits) {
  // Checked before from_chars so signs, spaces and the empty string are rejected outright.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "99999999999999999999999" reads as size_t max, which then lands past any content and is
  // clamped or refused by the caller.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// '+' becomes a space before percent-decoding, so an encoded plus stays literal: "a+b%2Bc" gives
// "a b+c".
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return percent_decode(spaced);
}

}  // namespace

// ASCII-only case-insensitive equality, used for names such as "bytes" and header names.
bool same_words(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Case-insensitive order in which a prefix sorts first: "Accept" comes before "accept-encoding",
// and "Host" equals "host".
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = lower(a[i]);
    const char y = lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool HttpRequest::has_header(std::string_view name) const {
  return headers.find(name) != headers.end();
}

// fallback is moved out only when no header of that name exists.
std::string HttpRequest::get_header_value(std::string_view name, std::string fallback) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::move(fallback) : found->second;
}

bool HttpRequest::has_param(std::string_view name) const {
  return params.find(std::string(name)) != params.end();
}

std::string HttpRequest::get_param_value(std::string_view name) const {
  const auto found = params.find(std::string(name));
  return found == params.end() ? std::string() : found->second;
}

// Erasing first leaves a single entry for the name, even where several were set before.
void HttpResponse::set_header(std::string_view name, std::string_view value) {
  headers.erase(std::string(name));
  headers.emplace(std::string(name), std::string(value));
}

bool HttpResponse::has_header(std::string_view name) const {
  return headers.find(name) != headers.end();
}

std::string HttpResponse::get_header_value(std::string_view name, std::string fallback) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::move(fallback) : found->second;
}

void HttpResponse::set_content(std::string text, std::string_view content_type) {
  body = std::move(text);
  content_size.reset();
  content_reader = nullptr;
  stream.reset();
  set_header("Content-Type", content_type);
}

void HttpResponse::set_content_provider(std::size_t size, std::string_view content_type,
                                        ContentReader reader) {
  body.clear();
  content_size = size;
  content_reader = std::move(reader);
  stream.reset();
  set_header("Content-Type", content_type);
}

void HttpResponse::set_stream(std::shared_ptr<StreamBody> body_stream, std::string_view content_type) {
  body.clear();
  content_size.reset();
  content_reader = nullptr;
  stream = std::move(body_stream);
  set_header("Content-Type", content_type);
}

// "a=1&&b&c=x+y" gives {a:"1"}, {b:""}, {c:"x y"}: empty pairs are skipped, a pair without '='
// gets an empty value, the first '=' splits, and repeated names stay as separate entries.
std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      params.emplace(form_decode(pair), std::string());
    } else {
      params.emplace(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
  }
  return params;
}

// Only a single "bytes=" range is honoured. With size 1000: "0-499" gives 0..499, "-200" gives
// 800..999, "900-" gives 900..999, "500-5000" gives 500..999, "1000-" is Unsatisfiable, and
// "0-1,5-9" or "5-3" gives the whole.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::size_t size) {
  const ByteRange whole;
  if (!header) return whole;
  const std::string_view text = trim(*header, kHttpSpace);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || !same_words(trim(text.substr(0, eq), kHttpSpace), "bytes"))
    return whole;
  const std::string_view asked = trim(text.substr(eq + 1), kHttpSpace);
  if (asked.find(',') != std::string_view::npos) return whole;
  const auto dash = asked.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = trim(asked.substr(0, dash), kHttpSpace);
  const std::string_view to = trim(asked.substr(dash + 1), kHttpSpace);

  ByteRange part{ByteRange::Kind::Part, 0, 0};
  const ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable, 0, 0};
  if (from.empty()) {
    // The last N bytes.
    const auto suffix = position(to);
    if (!suffix) return whole;
    // A zero suffix, or any suffix of empty content, cannot be served; a suffix longer than the
    // content covers all of it, so "-5000" of 1000 gives 0..999.
    if (*suffix == 0 || size == 0) return unsatisfiable;
    part.first = size - std::min(*suffix, size);
    part.last = size - 1;
    return part;
  }
  const auto first = position(from);
  if (!first) return whole;
  // An open end starts at size_t max and is clamped to size - 1 below.
  std::size_t last = std::numeric_limits<std::size_t>::max();
  if (!to.empty()) {
    const auto given = position(to);
    if (!given || *given < *first) return whole;
    last = *given;
  }
  // A start at or past the end cannot be served; this also catches empty content, so size - 1
  // below never wraps.
  if (*first >= size) return unsatisfiable;
  part.first = *first;
  part.last = std::min(last, size - 1);
  return part;
}

}  // namespace tessary::agent
