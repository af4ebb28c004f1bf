// The analytics collector takes events in every form PostHog's libraries send and keeps them for tests and
// for a person to read.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include "standin_fixture.hpp"

namespace hosted_test {
namespace {

// Packs text into a gzip stream in one deflate call. The window bits 16 + MAX_WBITS ask zlib for a
// gzip header and trailer instead of a zlib one. The buffer is sized by deflateBound so Z_FINISH
// can complete in a single pass, and total_out then trims it to the bytes actually written.
std::string gzip(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

// Builds one event the way a client sends it, with the project key in properties.token; passing
// another key gives an event the collector must refuse. Every event built here has the same uuid,
// yet the tests below expect each one to be stored, so the collector must not merge events by
// uuid.
Json event(const std::string& name, const std::string& key = analytics_key) {
  return {{"uuid", "0190a6b0-0000-7000-8000-" + std::string(12, '0')},
          {"event", name},
          {"properties", {{"token", key}, {"distinct_id", "install-1"}, {"app", "desktop"}}},
          {"timestamp", "2026-12-16T12:00:00.000Z"}};
}

// Collects each stored event's "event" field in order, so a whole store can be compared with one
// expected array.
Json names_of(const Json& events) {
  Json names = Json::array();
  for (const auto& e : events) names.push_back(e["event"]);
  return names;
}

TEST(HostedAnalytics, AcceptsEveryFormThePostHogLibrariesSend) {
  Standin standin;
  // The older form body is the JSON of one event in standard base64, percent-encoded as the data
  // field. The encoded length counts the terminating NUL that sodium_bin2base64 writes, so the
  // string is cut at that NUL.
  const std::string base64_form = [] {
    const std::string text = event("form_sent").dump();
    std::string encoded(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.find('\0'));
    return "data=" + httplib::detail::encode_query_param(encoded);
  }();
  struct Case {
    std::string what;
    std::string path;
    std::string body;
    std::string content_type;
    httplib::Headers headers;
    std::vector<std::string> names;
  };
  // Each case is one way clients post events: path, body, content type and extra headers, plus the
  // event names that must be appended to the store in that order.
  const std::vector<Case> cases = {
      {"posthog-js batch, gzip as text/plain",
       "/e/?ip=0&_=1&ver=1.200.0&compression=gzip-js",
       gzip(Json{{"api_key", analytics_key},
                 {"batch", {event("app_opened"), event("$pageview")}},
                 {"sent_at", "2026-12-16T12:00:01.000Z"}}
                .dump()),
       "text/plain",
       {},
       {"app_opened", "$pageview"}},
      {"posthog-js without compression",
       "/e/",
       Json{{"api_key", analytics_key}, {"batch", {event("run_started")}}}.dump(),
       "application/json",
       {},
       {"run_started"}},
      {"one event", "/i/v0/e/", event("scene_shipped").dump(), "application/json", {}, {"scene_shipped"}},
      {"posthog-js-lite batch with Content-Encoding",
       "/batch/",
       gzip(Json{{"api_key", analytics_key}, {"batch", {event("survey_answered")}}}.dump()),
       "application/json",
       {{"Content-Encoding", "gzip"}},
       {"survey_answered"}},
      {"an array on /capture/",
       "/capture/",
       Json::array({event("a"), event("b")}).dump(),
       "application/json",
       {},
       {"a", "b"}},
      {"the older base64 form", "/e/", base64_form, "application/x-www-form-urlencoded", {}, {"form_sent"}},
  };
  // The store only grows, so each case checks that exactly its own names follow the events already
  // counted. For example, after the first case stored is 2, so the second case expects 3 events
  // with run_started at index 2.
  std::size_t stored = 0;
  for (const auto& c : cases) {
    httplib::Headers headers = c.headers;
    // The Origin header is what lets each reply be checked for the echoed
    // Access-Control-Allow-Origin.
    headers.emplace("Origin", "tessary://app");
    const Reply reply = standin.request("POST", c.path, c.body, c.content_type, headers);
    EXPECT_EQ(reply.status, 200) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "tessary://app") << c.what;
    const Json events = standin.get("/standin/events").json;
    ASSERT_EQ(events.size(), stored + c.names.size()) << c.what;
    for (std::size_t at = 0; at < c.names.size(); ++at)
      EXPECT_EQ(events[stored + at]["event"], c.names[at]) << c.what;
    stored = events.size();
  }
  // The event query parameter filters by name; scene_shipped arrived as a bare event on /i/v0/e/,
  // and its properties must be stored as sent.
  const Json shipped = standin.get("/standin/events?event=scene_shipped").json;
  ASSERT_EQ(shipped.size(), 1u);
  EXPECT_EQ(shipped[0]["properties"]["app"], "desktop");
  EXPECT_EQ(shipped[0]["properties"]["distinct_id"], "install-1");
}

TEST(HostedAnalytics, RefusesRequestsItCannotTakeAndKeepsNothingOfThem) {
  Standin standin;
  struct Case {
    std::string what;
    std::string path;
    std::string body;
    int status;
  };
  // A wrong, nested-wrong or missing key gives 401, and an unparsable body or a nameless event
  // gives 400. Every reply must carry a non-empty detail.
  const std::vector<Case> cases = {
      {"another project's key", "/e/", Json{{"api_key", "phc_someoneElse"}, {"batch", {event("x")}}}.dump(),
       401},
      {"another key inside an event", "/i/v0/e/", event("x", "phc_someoneElse").dump(), 401},
      {"no key at all", "/batch/", Json{{"batch", {{{"event", "x"}, {"properties", Json::object()}}}}}.dump(),
       401},
      {"not JSON", "/e/", "{nope", 400},
      {"gzip that is not", "/e/?compression=gzip-js", "\x1f\x8b garbage", 400},
      {"an event without a name", "/e/",
       Json{{"api_key", analytics_key}, {"batch", {{{"uuid", "1"}}}}}.dump(), 400},
  };
  for (const auto& c : cases) {
    const Reply reply = standin.request("POST", c.path, c.body, "application/json");
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_FALSE(reply.json.value("detail", "").empty()) << c.what;
  }
  // The store started empty, so zero events here proves that no refused request kept anything, not
  // even the valid events inside a refused batch.
  EXPECT_EQ(standin.get("/standin/events").json.size(), 0u);
}

TEST(HostedAnalytics, KeepsEventsOverARestartAndShowsThemEscaped) {
  Standin standin;
  Json marked = event("survey_answered");
  // After the restart, the readable page must show the event's name but not this raw tag, which
  // proves that property values are escaped in the HTML.
  marked["properties"]["heard_from_other"] = "<img src=x onerror=alert(1)>";
  ASSERT_EQ(standin.post("/e/", {{"api_key", analytics_key}, {"batch", {marked}}}).status, 200);
  standin.restart();
  EXPECT_EQ(names_of(standin.get("/standin/events").json), Json::array({"survey_answered"}));
  const Reply page = standin.get("/standin/analytics");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("survey_answered"), std::string::npos);
  EXPECT_EQ(page.body.find("<img src=x"), std::string::npos);
  // Flags are never offered, but asking for them does no harm.
  EXPECT_EQ(standin.post("/flags/?v=2", {{"token", analytics_key}}).status, 200);
}

}  // namespace
}  // namespace hosted_test
