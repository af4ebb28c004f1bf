/*
 * Drives a real browser through CdpBrowser: console errors and uncaught exceptions of a page
 * arrive as events tagged with the page's session, calls and event waits that run past their limit
 * throw CdpTimeout, and closing or cancelling ends every process the browser started. all_gone
 * reads /proc to check that those processes are gone, and a program that exits at once ends calls
 * with CdpClosed.
 */
#include "preview/cdp_pipe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "agent_process.hpp"
#include "browser_support.hpp"

namespace tessary::agent::preview {
namespace {

using testing::kPatience;
using testing::wait_until;

// A generous limit per call so a slow browser start does not fail the tests.
constexpr Millis kCall{30000};

// An event without a method compares as the empty string, so it never matches.
bool is_method(const Json& event, std::string_view method) {
  return event.value("method", std::string()) == method;
}

TEST(CdpBrowser, ReportsConsoleErrorsAndUncaughtExceptionsOfAPage) {
  llm::CancelToken cancel;
  CdpBrowser browser(testing::browser_program(), cancel);
  const std::string page = browser.open_page(kCall);
  // The script logs one ordinary message, one error and then throws; the wait below filters on the
  // error type so the 'fine' log is skipped.
  browser.call("Page.navigate",
               {{"url",
                 "data:text/html,<script>console.log('fine');console.error('the first fault');"
                 "throw new Error('the second fault')</script>"}},
               page, kCall);
  const Json logged = browser.wait_event(
      [](const Json& e) {
        return is_method(e, "Runtime.consoleAPICalled") && e["params"].value("type", "") == "error";
      },
      kCall);
  // open_page returns the session id, which is why events of the page carry it as sessionId.
  EXPECT_EQ(logged["sessionId"], page);
  EXPECT_EQ(logged["params"]["args"][0]["value"], "the first fault");
  const Json thrown =
      browser.wait_event([](const Json& e) { return is_method(e, "Runtime.exceptionThrown"); }, kCall);
  EXPECT_NE(thrown["params"]["exceptionDetails"].dump().find("the second fault"), std::string::npos);

  const Json shot = browser.call("Page.captureScreenshot", {{"format", "jpeg"}}, page, kCall);
  // Base64 data longer than 100 characters only shows a real image came back.
  EXPECT_GT(shot.value("data", std::string()).size(), 100u);
}

// Whether every one of `pids` is gone (or only a zombie waiting for whoever adopted it).
bool all_gone(const std::vector<pid_t>& pids) {
  // A missing or unreadable stat file means the process has gone.
  for (const pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // The last ')' is used because the command name inside the parentheses may itself contain ')';
    // the state letter follows after ") ", two characters on.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') continue;
    return false;
  }
  return true;
}

TEST(CdpBrowser, AWaitThatRunsOutThrowsAndClosingLeavesNoProcess) {
  llm::CancelToken cancel;
  CdpBrowser browser(testing::browser_program(), cancel);
  const std::string page = browser.open_page(kCall);
  const std::vector<pid_t> pids = browser.process_ids(kCall);
  ASSERT_GE(pids.size(), 3u);  // the guard, the browser, at least one more

  // The promise never settles, so with awaitPromise the reply cannot come within 300 ms.
  EXPECT_THROW(
      browser.call("Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}},
                   page, Millis{300}),
      CdpTimeout);
  EXPECT_THROW(browser.wait_event([](const Json& e) { return is_method(e, "Never.happens"); }, Millis{300}),
               CdpTimeout);
  browser.close();
  EXPECT_TRUE(browser.closed());
  EXPECT_TRUE(wait_until([&] { return all_gone(pids); }));
  // After close every call fails with CdpClosed rather than waiting.
  EXPECT_THROW(browser.call("Browser.getVersion", Json::object(), "", kCall), CdpClosed);
}

TEST(CdpBrowser, ACancelEndsAWaitAtOnceAndTheBrowserWithIt) {
  llm::CancelToken cancel;
  CdpBrowser browser(testing::browser_program(), cancel);
  browser.open_page(kCall);
  // The ids are taken before cancelling, while the browser still answers.
  const std::vector<pid_t> pids = browser.process_ids(kCall);
  // Whether it comes before the wait below or during it, the cancel must end it.
  std::thread canceller([&] { cancel.cancel(); });
  // Far longer than the test may take: only the cancel can end it.
  EXPECT_THROW(
      browser.wait_event([](const Json& e) { return is_method(e, "Never.happens"); }, Millis{600000}),
      CdpClosed);
  canceller.join();
  EXPECT_TRUE(wait_until([&] { return all_gone(pids); }));
  browser.close();
}

TEST(CdpBrowser, AProgramThatIsNoBrowserEndsAtOnce) {
  llm::CancelToken cancel;
  CdpBrowser browser("/bin/true", cancel);
  // /bin/true exits at once, so the call must end with CdpClosed long before its ten-minute limit.
  EXPECT_THROW(browser.call("Browser.getVersion", Json::object(), "", Millis{600000}), CdpClosed);
}

}  // namespace
}  // namespace tessary::agent::preview
