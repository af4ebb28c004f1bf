/*
 * Checks the Bridge: the permission set of the window label, JSON reply text, malformed calls,
 * handler errors, later answers, event listening, and that every Respond settles its call exactly
 * once. The call helper dispatches one message and expects an answer before dispatch returns.
 */
#include "bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gobject.hpp"

namespace tessary {
namespace {

using ::testing::HasSubstr;
using Json = Bridge::Json;

class BridgeTest : public ::testing::Test {
 protected:
  GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  // The label "main" is the one the tests show with permissions.
  Bridge bridge{content.get(), "main", Json{{"hostedUrl", "https://x.dev"}}};

  Bridge::Reply call(const Json& message) { return call(bridge, message.dump()); }
  static Bridge::Reply call(Bridge& target, const std::string& message) {
    std::optional<Bridge::Reply> reply;
    target.dispatch(message, Bridge::Respond([&](Bridge::Reply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply) << "every call is answered";
    // When nothing answered, the failure is recorded and an empty failed reply is returned.
    return reply.value_or(Bridge::Reply{false, ""});
  }
};

TEST_F(BridgeTest, PermittedCommandsAnswerWithJsonText) {
  bridge.add("sidecar_info", [](const Json&) -> Json { return {{"port", 5}, {"token", "t"}}; });
  auto reply = call({{"id", 1}, {"command", "sidecar_info"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(Json::parse(reply.text), (Json{{"port", 5}, {"token", "t"}}));
}

TEST_F(BridgeTest, CommandsOutsideThePermissionSetAreRefusedEvenWhenTheHostHasThem) {
  bool ran = false;
  bridge.add("spawn_anything", [&](const Json&) -> Json {
    ran = true;
    return nullptr;
  });
  // Registering a handler does not grant permission: each name here is refused and the handler
  // never runs.
  for (const char* command : {"spawn_anything", "exit", "", "plugin:shell|execute"}) {
    auto reply = call({{"command", command}});
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_THAT(reply.text, HasSubstr("not allowed")) << command;
  }
  EXPECT_FALSE(ran);
}

TEST_F(BridgeTest, MalformedCallsGetAnErrorText) {
  for (const char* message :
       {"not json", "[]", "{}", R"({"command": 5})", R"({"command":"app_info","args":[1]})"}) {
    auto reply = call(bridge, message);
    EXPECT_FALSE(reply.ok) << message;
    EXPECT_FALSE(reply.text.empty());
  }
}

TEST_F(BridgeTest, HandlerErrorsReachThePageAsTheirText) {
  // A CommandError's text reaches the page unchanged.
  bridge.add("secret_set", [](const Json&) -> Json { throw CommandError("The keychain is locked."); });
  auto reply = call({{"command", "secret_set"}, {"args", {{"name", "a"}, {"value", "b"}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "The keychain is locked.");
}

TEST_F(BridgeTest, LaterCommandsAnswerWhenTheyFinish) {
  Bridge::Respond pending;
  bridge.add_async("dialog_open",
                   [&](const Json&, Bridge::Respond respond) { pending = std::move(respond); });
  std::optional<Bridge::Reply> reply;
  bridge.dispatch(R"({"command":"dialog_open"})", Bridge::Respond([&](Bridge::Reply r) { reply = r; }));
  // Nothing is settled until the kept respond is called.
  EXPECT_FALSE(reply);
  std::move(pending)({true, R"("/home/u/a.png")"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, R"("/home/u/a.png")");
}

TEST_F(BridgeTest, ListeningNeedsAnEventName) {
  EXPECT_TRUE(call({{"command", "event_listen"}, {"args", {{"event", "sidecar-ready"}}}}).ok);
  EXPECT_TRUE(call({{"command", "event_unlisten"}, {"args", {{"event", "sidecar-ready"}}}}).ok);
  EXPECT_FALSE(call({{"command", "event_listen"}, {"args", Json::object()}}).ok);
}

TEST_F(BridgeTest, OnlyTheWindowMainHasAnyPermission) {
  auto other_content = adopt(webkit_user_content_manager_new());
  // A window labelled "preview" is refused a command that "main" may call.
  Bridge other{other_content.get(), "preview", Json::object()};
  other.add("app_info", [](const Json&) -> Json { return nullptr; });
  EXPECT_FALSE(call(other, R"({"command":"app_info"})").ok);
}

// A call can be answered only through an rvalue, and never copied: a second answer does not compile.
static_assert(!std::is_copy_constructible_v<Bridge::Respond>);
static_assert(!std::is_copy_assignable_v<Bridge::Respond>);
// Answering needs an rvalue, so a Respond must be moved to be called and cannot be called twice
// through the same lvalue.
static_assert(!std::is_invocable_v<Bridge::Respond&, Bridge::Reply>);
static_assert(std::is_invocable_v<Bridge::Respond&&, Bridge::Reply>);

// Counts how often a call was settled and keeps the last answer.
struct Settled {
  // Counts settlements, so a second answer or a missing one shows up as a count other than one.
  int times = 0;
  Bridge::Reply last{true, ""};
  Bridge::Respond respond() {
    return Bridge::Respond([this](Bridge::Reply r) {
      ++times;
      last = std::move(r);
    });
  }
};

TEST(Respond, ACallThatIsDroppedUnansweredSettlesWithAnError) {
  auto content = adopt(webkit_user_content_manager_new());
  Bridge bridge{content.get(), "main", Json::object()};
  // The handler drops its respond unanswered; its destruction settles the call with kDropped.
  bridge.add_async("dialog_open", [](const Json&, Bridge::Respond) {});
  Settled settled;
  bridge.dispatch(R"({"command":"dialog_open"})", settled.respond());
  EXPECT_EQ(settled.times, 1);
  EXPECT_FALSE(settled.last.ok);
  EXPECT_EQ(settled.last.text, Bridge::Respond::kDropped);
}

TEST(Respond, IsSettledExactlyOnceWhateverHappensToIt) {
  struct Case {
    const char* what;
    std::function<void(Bridge::Respond)> use;
    bool ok;
  };
  // Each case must settle exactly once, with ok telling whether the first answer or the dropped
  // error won.
  const std::vector<Case> cases{
      {"answered",
       [](Bridge::Respond r) {
         std::move(r)({true, "1"});
       },
       true},
      {"answered, then its moved-from shell answers again",
       [](Bridge::Respond r) {
         std::move(r)({true, "1"});
         // The second call on the moved-from shell is the point of this case.
         std::move(r)({false, "again"});  // NOLINT(bugprone-use-after-move)
       },
       true},
      {"moved on and answered there",
       [](Bridge::Respond r) {
         Bridge::Respond other = std::move(r);
         std::move(other)({true, "1"});
       },
       true},
      {"overwritten by another call's answer before it answered",
       [](Bridge::Respond r) {
         Settled elsewhere;
         Bridge::Respond other = elsewhere.respond();
         other = std::move(r);
         std::move(other)({true, "1"});
       },
       true},
      {"dropped", [](Bridge::Respond) {}, false},
      {"shared, answered by one copy, then by another",
       [](Bridge::Respond r) {
         // The shared handle is copyable, and only the first answer through any copy counts.
         auto first = std::move(r).share();
         auto second = first;
         first({true, "1"});
         second({false, "again"});
       },
       true},
      {"shared, and every copy dropped", [](Bridge::Respond r) { auto copy = std::move(r).share(); }, false},
  };
  for (const auto& c : cases) {
    Settled settled;
    c.use(settled.respond());
    EXPECT_EQ(settled.times, 1) << c.what;
    EXPECT_EQ(settled.last.ok, c.ok) << c.what;
  }
}

}  // namespace
}  // namespace tessary
