#pragma once

// The request a route reads and the answer it fills in, independent of the HTTP machinery that carries
// them. A route answers with text held in memory, with bytes read as they are sent (a file, which also
// serves byte ranges), or with a stream that keeps sending for as long as it has something to say.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent {

// Whether two header names (or other HTTP words) are the same, without regard to case.
bool same_words(std::string_view a, std::string_view b);

// Header names compare without regard to case, as HTTP has it.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, CaseLess>;

struct HttpRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST"…
  std::string target;  // the path and query as sent, still encoded
  std::string path;    // the path without the query, decoded (for messages; routes match the raw one)
  HttpHeaders headers;
  std::multimap<std::string, std::string> params;  // the query, decoded
  std::string body;

  bool has_header(std::string_view name) const;
  // The first value of the header; `fallback` when it is absent.
  std::string get_header_value(std::string_view name, std::string fallback = "") const;
  bool has_param(std::string_view name) const;
  std::string get_param_value(std::string_view name) const;
};

// Reads up to `length` bytes of the content at `offset`, appending them to `out`. Appending nothing ends
// the answer early (the content shrank while it was sent).
using ContentReader = std::function<void(std::size_t offset, std::size_t length, std::string& out)>;

// A reply that is written as its content comes about (an event stream). Driven from the server's I/O
// thread, never from two threads at once; wake() may be called from any thread.
class StreamBody {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~StreamBody() = default;

  // Called once the reply's head is out; `wake` asks for another pull() soon and may be called from any
  // thread, also after the stream ended (then it does nothing).
  virtual void start(std::function<void()> wake) = 0;

  struct Pull {
    std::string data;                       // what to send now; may be empty
    bool done = false;                      // the stream ends after `data`
    std::optional<Clock::time_point> next;  // pull again by then even without a wake
  };
  // What there is to send at `now`. Not called again before what it returned has been written.
  virtual Pull pull(Clock::time_point now) = 0;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  // Bytes read as they are sent instead of `body`, when set: their size and how to read them.
  std::optional<std::size_t> content_size;
  ContentReader content_reader;
  // A stream instead of `body`, when set.
  std::shared_ptr<StreamBody> stream;

  // Replaces every value of the header.
  void set_header(std::string_view name, std::string_view value);
  bool has_header(std::string_view name) const;
  std::string get_header_value(std::string_view name, std::string fallback = "") const;

  void set_content(std::string text, std::string_view content_type);
  // Bytes served as they are read; a GET that asks for one byte range gets just that range.
  void set_content_provider(std::size_t size, std::string_view content_type, ContentReader reader);
  void set_stream(std::shared_ptr<StreamBody> body, std::string_view content_type);
};

// The query of a request target ("a=1&b=x%20y"), decoded; "+" is a space.
std::multimap<std::string, std::string> parse_query(std::string_view query);

// Which part of content of `size` bytes a `Range` header asks for. Only one range of bytes is served: a
// header that is malformed or names several ranges is ignored (the whole content is sent), as HTTP allows.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::size_t first = 0;  // for Part: the first and last byte, inclusive
  std::size_t last = 0;
};
ByteRange parse_byte_range(std::optional<std::string_view> header, std::size_t size);

}  // namespace tessary::agent
