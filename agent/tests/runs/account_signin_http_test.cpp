// The browser's way back from a Tessary account sign-in: the loopback listener the service opens, through
// the real service and a client playing the browser.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>

#include "agent_process.hpp"
#include "models/account_signin.hpp"
#include "service_fixture.hpp"

namespace tessary::agent::runs {
namespace {

using testing::wait_until;
using Reply = testing::ReplyOf<Json>;

// The port of a redirect address, or 0 when the address is not the loopback callback.
int callback_port(const std::string& redirect) {
  static const std::regex pattern(R"(^http://127\.0\.0\.1:(\d+)/auth/callback$)");
  std::smatch match;
  if (!std::regex_match(redirect, match, pattern)) return 0;
  return std::stoi(match[1].str());
}

// What the browser gets from the loopback at `port` for `target`; nothing when nobody listens.
httplib::Result browse(int port, const std::string& target) {
  httplib::Client browser("127.0.0.1", port);
  browser.set_connection_timeout(5);
  // As a browser sends it: a '+' in the query stays a '+'.
  browser.set_url_encode(false);
  return browser.Get(target);
}

bool closed(int port) {
  return wait_until([&] { return !browse(port, "/auth/callback?code=late"); });
}

class AccountSignInHttp : public testing::ServiceFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  Reply call(const std::string& method, const std::string& path) {
    return testing::reply_of<Json>(send(method, path, method == "GET" ? "" : "{}"));
  }
  Json result() { return call("GET", "/account/signin/result").body; }

  // Starts a sign-in and returns its loopback port; fails the test when the answer is not an address
  // on this computer.
  int start_signin() {
    const Reply started = call("POST", "/account/signin/start");
    EXPECT_EQ(started.status, 200) << started.body;
    const int port = callback_port(started.body.value("redirectTo", ""));
    EXPECT_NE(port, 0) << started.body;
    return port;
  }
};

TEST_F(AccountSignInHttp, TheBrowsersCodeIsKeptForTheClientAndOnlyTheCallbackIsAnswered) {
  EXPECT_EQ(result(), Json({{"status", "idle"}}));
  const int port = start_signin();
  ASSERT_NE(port, 0);
  EXPECT_EQ(result(), Json({{"status", "waiting"}}));

  // Whatever else reaches the listener does not end the wait.
  for (const std::string stray : {"/favicon.ico", "/", "/auth/callback", "/auth/callback?state=x"}) {
    const auto page = browse(port, stray);
    ASSERT_TRUE(page) << stray;
    EXPECT_GE(page->status, 400) << stray;
    EXPECT_EQ(result(), Json({{"status", "waiting"}})) << stray;
  }
  EXPECT_EQ(browse(port, "/favicon.ico")->status, 404);

  const auto page = browse(port, "/auth/callback?code=c0de-1%2Bx&state=s");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("go back to Tessary"), std::string::npos) << page->body;
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(result(), Json({{"status", "done"}, {"code", "c0de-1+x"}}));
  // It answered its one callback and stopped listening; the outcome stays for the client.
  EXPECT_TRUE(closed(port));
  EXPECT_EQ(result(), Json({{"status", "done"}, {"code", "c0de-1+x"}}));
}

TEST_F(AccountSignInHttp, ARefusalComesBackInAPersonsWords) {
  for (const auto& [query, words] : std::vector<std::pair<std::string, std::string>>{
           {"error=access_denied&error_description=The+user+declined+the+request", "The user declined"},
           {"error=server_error", "server_error"},
           {"error_description=Email+link+is+invalid+or+has+expired", "has expired"}}) {
    const int port = start_signin();
    ASSERT_NE(port, 0);
    const auto page = browse(port, "/auth/callback?" + query);
    ASSERT_TRUE(page) << query;
    EXPECT_NE(page->body.find("did not finish"), std::string::npos) << page->body;
    const Json after = result();
    EXPECT_EQ(after["status"], "error") << after;
    EXPECT_NE(after.value("error", "").find(words), std::string::npos) << after;
    EXPECT_FALSE(after.contains("code")) << after;
    EXPECT_TRUE(closed(port)) << query;
  }
}

TEST_F(AccountSignInHttp, CancelAndANewStartEachCloseTheListenerUnderWay) {
  const int first = start_signin();
  ASSERT_NE(first, 0);
  const int second = start_signin();
  ASSERT_NE(second, 0);
  EXPECT_TRUE(closed(first));
  EXPECT_EQ(result(), Json({{"status", "waiting"}}));
  ASSERT_TRUE(browse(second, "/auth/callback?code=second"));
  EXPECT_EQ(result(), Json({{"status", "done"}, {"code", "second"}}));

  // A cancel forgets even a finished outcome, and one under way stops listening.
  EXPECT_EQ(call("POST", "/account/signin/cancel").body, Json({{"status", "idle"}}));
  EXPECT_EQ(result(), Json({{"status", "idle"}}));
  const int third = start_signin();
  ASSERT_NE(third, 0);
  EXPECT_EQ(call("POST", "/account/signin/cancel").status, 200);
  EXPECT_TRUE(closed(third));
  EXPECT_EQ(result(), Json({{"status", "idle"}}));
}

TEST(AccountSignIn, AListenerNobodyCameBackToGivesUp) {
  AccountSignIn signin(std::chrono::milliseconds(200));
  const int port = callback_port(signin.start().value("redirectTo", ""));
  ASSERT_NE(port, 0);
  ASSERT_TRUE(wait_until([&] { return signin.result().value("status", "") != "waiting"; }));
  const Json after = signin.result();
  EXPECT_EQ(after["status"], "error") << after;
  EXPECT_NE(after.value("error", "").find("took too long"), std::string::npos) << after;
  EXPECT_TRUE(closed(port));
}

}  // namespace
}  // namespace tessary::agent::runs
