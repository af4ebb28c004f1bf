#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tessary::agent::llm {

// One message of a server-sent event stream.
struct SseEvent {
  std::string event;  // the `event` field, empty when the message has none
  std::string data;   // the `data` lines joined with "\n"
};

// Turns the bytes of an event stream into messages, however the bytes were cut into pieces: lines end in
// LF, CR or CRLF (also when the CR and the LF come in different pieces), lines starting with ":" are
// comments, several `data` lines make one message, a blank line ends a message, and a message without
// data is dropped. A message cut off by the end of the stream is never delivered.
class SseParser {
 public:
  using Handler = std::function<void(const SseEvent&)>;

  explicit SseParser(Handler on_event) : on_event_(std::move(on_event)) {}

  void feed(std::string_view bytes);

 private:
  void line(std::string_view text);
  void dispatch();

  Handler on_event_;
  std::string partial_;     // the unfinished line
  bool after_cr_ = false;   // the last piece ended in CR: a leading LF of the next belongs to it
  bool first_line_ = true;  // a byte order mark may open the stream
  bool has_data_ = false;
  SseEvent pending_;
};

}  // namespace tessary::agent::llm
