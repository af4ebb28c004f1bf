/*
 * Turns stream bytes into server-sent event messages. `feed` splits the bytes into lines and keeps
 * the unfinished line and a trailing CR between calls; `line` reads one field; `dispatch` hands
 * over a message that has data and resets it.
 */
#include "llm/sse.hpp"

namespace tessary::agent::llm {

void SseParser::feed(std::string_view bytes) {
  std::size_t i = 0;
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    // The last piece ended in CR, so a leading LF here completes that CRLF and is not a blank line
    // that would end a message.
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      partial_.append(bytes.substr(i));
      return;
    }
    partial_.append(bytes.substr(i, end - i));
    std::string complete;
    complete.swap(partial_);
    line(complete);
    i = end + 1;
    // For example, "a\r\n" yields one line "a", not "a" followed by an empty line.
    if (bytes[end] == '\r') {
      if (i == bytes.size()) {
        after_cr_ = true;
      } else if (bytes[i] == '\n') {
        ++i;
      }
    }
  }
}

void SseParser::line(std::string_view text) {
  if (first_line_) {
    first_line_ = false;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) text.remove_prefix(bom.size());
  }
  if (text.empty()) {
    dispatch();
    return;
  }
  if (text.front() == ':') return;
  std::string_view field = text;
  std::string_view value;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    // Only the single space after the colon is removed; any further spaces stay in the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) pending_.data.push_back('\n');
    pending_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    pending_.event.assign(value);
  }
  // `id`, `retry` and unknown fields mean nothing to a model stream.
}

void SseParser::dispatch() {
  if (has_data_) on_event_(pending_);
  pending_ = SseEvent{};
  has_data_ = false;
}

}  // namespace tessary::agent::llm
