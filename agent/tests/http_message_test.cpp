/*
 * Table-driven checks of the HTTP helpers: byte-range parsing against a file size, query-string
 * decoding into a multimap, and case-insensitive header lookup and replacement on requests and
 * responses.
 */
#include "http/http_message.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessary::agent {
namespace {

// One Range case: the header text (nullopt means no header), the file size and the expected kind.
// first and last are inclusive byte positions and are compared only for Part.
struct RangeCase {
  std::optional<std::string> header;
  std::size_t size;
  ByteRange::Kind kind;
  std::size_t first = 0;
  std::size_t last = 0;
};

TEST(ByteRanges, OneRangeIsServedAndTheRestIsIgnoredOrRefused) {
  using Kind = ByteRange::Kind;
  // Traced for size 10: "bytes=-3" asks for the last three bytes, 7 to 9. An end past the file,
  // even one too large for size_t, is cut to 9, and a suffix longer than the file gives 0 to 9. A
  // start at or beyond the size, or a zero-length suffix, is Unsatisfiable. A reversed,
  // non-numeric, multi-range or other-unit header is ignored, and the whole file is served.
  const std::vector<RangeCase> cases{
      {std::nullopt, 10, Kind::Whole},
      {"bytes=0-0", 10, Kind::Part, 0, 0},
      {"bytes=2-5", 10, Kind::Part, 2, 5},
      {" Bytes = 2 - 5 ", 10, Kind::Part, 2, 5},
      {"bytes=2-", 10, Kind::Part, 2, 9},
      {"bytes=8-99999999999999999999999", 10, Kind::Part, 8, 9},
      {"bytes=-3", 10, Kind::Part, 7, 9},
      {"bytes=-99999999999999999999999", 10, Kind::Part, 0, 9},
      {"bytes=10-", 10, Kind::Unsatisfiable},
      {"bytes=99999999999999999999999-", 10, Kind::Unsatisfiable},
      {"bytes=-0", 10, Kind::Unsatisfiable},
      // Nothing of an empty file can be asked for.
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=-5", 0, Kind::Unsatisfiable},
      // Malformed, or more than one range: ignored.
      {"", 10, Kind::Whole},
      {"bytes=", 10, Kind::Whole},
      {"bytes=-", 10, Kind::Whole},
      {"bytes=3", 10, Kind::Whole},
      {"bytes=5-2", 10, Kind::Whole},
      {"bytes=a-b", 10, Kind::Whole},
      {"bytes=+1-2", 10, Kind::Whole},
      {"bytes=0-1,3-4", 10, Kind::Whole},
      {"pages=0-1", 10, Kind::Whole},
      {"bytes 0-1", 10, Kind::Whole},
  };
  for (const RangeCase& test : cases) {
    // Each failure is labelled with its header and size, because one test runs every case.
    const std::string label = test.header.value_or("(none)") + " of " + std::to_string(test.size);
    const ByteRange range = parse_byte_range(test.header, test.size);
    EXPECT_EQ(range.kind, test.kind) << label;
    if (test.kind == Kind::Part) {
      EXPECT_EQ(range.first, test.first) << label;
      EXPECT_EQ(range.last, test.last) << label;
    }
  }
}

TEST(QueryText, IsDecodedAsAFormWouldSendIt) {
  // '+' becomes a space and escapes such as %2F are decoded. Empty pieces between '&' are dropped,
  // a key without '=' gets an empty value, only the first '=' splits, and a broken escape stays as
  // written. Repeated keys keep their order, which multimap equality checks.
  const std::vector<std::pair<std::string, std::multimap<std::string, std::string>>> cases{
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"path=src%2Fdeep%2Fa.js", {{"path", "src/deep/a.js"}}},
      {"text=two+words%20here", {{"text", "two words here"}}},
      {"flag&&empty=", {{"flag", ""}, {"empty", ""}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"eq=a=b", {{"eq", "a=b"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(parse_query(query), expected) << query;
}

TEST(Headers, AreFoundWhateverTheirCase) {
  HttpRequest request;
  request.headers.emplace("Authorization", "Bearer x");
  EXPECT_TRUE(request.has_header("authorization"));
  EXPECT_EQ(request.get_header_value("AUTHORIZATION"), "Bearer x");
  EXPECT_EQ(request.get_header_value("Origin", "none"), "none");

  HttpResponse response;
  // set_content must replace this lower-case content-type rather than add a second one, so only
  // one header remains and it holds the new value.
  response.set_header("content-type", "text/plain");
  response.set_content("{}", "application/json");
  EXPECT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
}

}  // namespace
}  // namespace tessary::agent
