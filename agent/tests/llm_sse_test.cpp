/*
 * Checks that SseParser hands its callback the same events however a server-sent-event stream is
 * split across feed calls. parse_in_pieces splits a stream at given offsets and collects what the
 * callback receives. chunkings lists the ways to split it, and the table test runs every case
 * through every one of those splits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/sse.hpp"

namespace tessary::agent::llm {
namespace {

// Cuts must be ascending offsets no larger than the stream size. Each feed covers the bytes from
// the previous cut up to this one, and a last feed passes the rest, so empty cuts feed the whole
// stream once. For "abcd" with cuts {1,3} the feeds are "a", "bc", "d".
std::vector<SseEvent> parse_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
  std::vector<SseEvent> events;
  SseParser parser([&](const SseEvent& event) { events.push_back(event); });
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    parser.feed(std::string_view(stream).substr(at, cut - at));
    at = cut;
  }
  parser.feed(std::string_view(stream).substr(at));
  return events;
}

// Yields the unsplit stream first, then one split between every pair of bytes, then each single
// cut. A 3-byte stream gives {}, {1,2}, {1}, {2}.
std::vector<std::vector<std::size_t>> chunkings(const std::string& stream) {
  std::vector<std::vector<std::size_t>> all = {{}};
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  all.push_back(every_byte);
  // Every single cut point, so each boundary (inside "data:", between CR and LF, inside a value) is tried.
  for (std::size_t i = 1; i < stream.size(); ++i) all.push_back({i});
  return all;
}

struct SseCase {
  const char* name;
  std::string stream;
  std::vector<SseEvent> expected;
};

TEST(SseParser, DeliversTheSameMessagesHoweverTheBytesAreCut) {
  const std::vector<SseCase> cases = {
      {"plain LF", "data: {\"a\":1}\n\ndata: [DONE]\n\n", {{"", "{\"a\":1}"}, {"", "[DONE]"}}},
      {"CRLF", "event: ping\r\ndata: x\r\n\r\ndata: y\r\n\r\n", {{"ping", "x"}, {"", "y"}}},
      {"bare CR", "data: x\r\rdata: y\r\r", {{"", "x"}, {"", "y"}}},
      {"comments", ": keep-alive\n\n: OPENROUTER PROCESSING\ndata: x\n\n", {{"", "x"}}},
      {"multi-line data", "data: one\ndata:two\ndata:  three\n\n", {{"", "one\ntwo\n three"}}},
      {"event name and unknown fields",
       "id: 7\nretry: 10\nevent: message_stop\nfoo\ndata: {}\n\n",
       {{"message_stop", "{}"}}},
      {"no data is no message", "event: lonely\n\ndata: x\n\n", {{"", "x"}}},
      {"empty data line", "data\n\n", {{"", ""}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "data: x\n\n",
       {{"", "x"}}},
      {"unfinished message is dropped", "data: x\n\ndata: half", {{"", "x"}}},
      {"colon in value", "data: {\"u\":\"a:b\"}\n\n", {{"", "{\"u\":\"a:b\"}"}}},
  };
  for (const auto& test : cases) {
    for (const auto& cuts : chunkings(test.stream)) {
      const auto events = parse_in_pieces(test.stream, cuts);
      std::string where = std::string(test.name) + " cut at";
      for (const auto cut : cuts) where += " " + std::to_string(cut);
      // ASSERT_EQ ends the test on a count mismatch, so the loop below never indexes past either
      // vector; `where` names the case and its cuts in any failure.
      ASSERT_EQ(events.size(), test.expected.size()) << where;
      for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, test.expected[i].event) << where;
        EXPECT_EQ(events[i].data, test.expected[i].data) << where;
      }
    }
  }
}

// A CR closing one piece and an LF opening the next must count as one line end. If they counted as
// two, the extra empty line would dispatch "a" alone, and "b" would follow as a second event
// instead of the single "a\nb".
TEST(SseParser, ACrEndingOnePieceAndAnLfStartingTheNextEndOnlyOneLine) {
  std::vector<SseEvent> events;
  SseParser parser([&](const SseEvent& event) { events.push_back(event); });
  parser.feed("data: a\r");
  parser.feed("\ndata: b\r");
  parser.feed("\n\r");
  parser.feed("\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a\nb");
}

}  // namespace
}  // namespace tessary::agent::llm
