/*
 * Checks JsonBody: parsing a request body into a JSON object, typed member reads that treat absent
 * and null alike, and the 400 errors whose messages name the member and the type found.
 */
#include "http/json_body.hpp"

#include <gtest/gtest.h>

namespace tessary::agent {
namespace {

// Runs action and returns the HTTP status of the Error it throws, or 0 when it throws none. Any
// thrown Error must also carry a non-empty message.
int status_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    EXPECT_FALSE(std::string(error.what()).empty());
    return http_status(error.kind());
  }
  return 0;
}

TEST(JsonBody, EmptyBodyIsAnEmptyObject) {
  // A body that is empty or only whitespace parses as an empty object rather than failing.
  for (const char* text : {"", "  \r\n"}) {
    const JsonBody body = JsonBody::parse(text);
    EXPECT_TRUE(body.json().is_object());
    EXPECT_TRUE(body.json().empty());
  }
}

TEST(JsonBody, RefusesWhatIsNotAJsonObject) {
  // Covers truncated and invalid JSON, valid JSON that is not an object, a second value after the
  // first, and single quotes.
  for (const char* text : {"{", "{\"a\":}", "[1,2]", "\"text\"", "null", "3", "{} {}", "{'a':1}"}) {
    try {
      JsonBody::parse(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const Error& error) {
      EXPECT_EQ(http_status(error.kind()), 400) << text;
      EXPECT_TRUE(std::string(error.what()).starts_with("The request could not be read")) << error.what();
    }
  }
}

TEST(JsonBody, ReadsMembersOfTheRightType) {
  const JsonBody body = JsonBody::parse(
      R"({"name":"Scene","on":false,"cost":1.5,"limit":50,"big":3.0,"extra":{"a":1},"list":[1],"gone":null})");
  EXPECT_EQ(body.text("name"), "Scene");
  EXPECT_EQ(body.required_text("name"), "Scene");
  EXPECT_EQ(body.flag("on"), false);
  EXPECT_EQ(body.number("cost"), 1.5);
  // Numbers and whole numbers convert where exact: 50 reads as 50.0 and 3.0 as 3, while 1.5 is
  // refused as a whole number in the next test.
  EXPECT_EQ(body.number("limit"), 50.0);
  EXPECT_EQ(body.integer("limit"), 50);
  EXPECT_EQ(body.integer("big"), 3);
  ASSERT_NE(body.object("extra"), nullptr);
  EXPECT_EQ(body.object("extra")->at("a"), 1);
  ASSERT_NE(body.array("list"), nullptr);
  // Absent and null are the same: nothing.
  for (const char* key : {"missing", "gone"}) {
    EXPECT_FALSE(body.has(key));
    EXPECT_EQ(body.text(key), std::nullopt);
    EXPECT_EQ(body.flag(key), std::nullopt);
    EXPECT_EQ(body.integer(key), std::nullopt);
    EXPECT_EQ(body.object(key), nullptr);
  }
}

TEST(JsonBody, RefusesMembersOfAnotherTypeNamingThem) {
  const JsonBody body =
      JsonBody::parse(R"({"name":3,"on":"yes","cost":"1","limit":1.5,"extra":[],"list":{}})");
  // Each message names the member and the JSON type found, in the reader's own words, where an
  // array is a list.
  const std::vector<std::pair<std::string, std::function<void()>>> reads{
      {"\"name\" must be text, not a number.", [&] { (void)body.text("name"); }},
      {"\"on\" must be true or false, not text.", [&] { (void)body.flag("on"); }},
      {"\"cost\" must be a number, not text.", [&] { (void)body.number("cost"); }},
      {"\"limit\" must be a whole number, not a number.", [&] { (void)body.integer("limit"); }},
      {"\"extra\" must be an object, not a list.", [&] { (void)body.object("extra"); }},
      {"\"list\" must be a list, not an object.", [&] { (void)body.array("list"); }},
      {"The request is missing \"template\".", [&] { (void)body.required_text("template"); }},
  };
  for (const auto& [message, read] : reads) {
    try {
      read();
      ADD_FAILURE() << "no error for: " << message;
    } catch (const Error& error) {
      EXPECT_EQ(http_status(error.kind()), 400);
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  // required_text fails with 400 also on a member that is present but has the wrong type, not only
  // on a missing one.
  EXPECT_EQ(status_of([&] { (void)body.required_text("name"); }), 400);
}

}  // namespace
}  // namespace tessary::agent
