#include "service/error_reports.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "service/service_routes.hpp"
#include "service/service_state.hpp"
#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

using testing::TempDir;

TEST(ScrubReportText, TakesOutWhatIsPrivate) {
  const std::filesystem::path home = "/srv/users/ann";
  const std::string key = "sk1234567890abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string given;
    std::string kept;
  };
  for (const Case& c : std::vector<Case>{
           {"cannot open /srv/users/ann/Tessary Projects/x", "cannot open ~/Tessary Projects/x"},
           {"cannot open /home/bob/project", "cannot open ~/project"},
           {"at /Users/carl/x: denied", "at ~/x: denied"},
           {"mail ann.smith+xr@example.co.uk now", "mail <email> now"},
           {"key " + key + " refused", "key <secret> refused"},
           {"word " + std::string(40, 'a') + " stays", "word " + std::string(40, 'a') + " stays"},
           {"  many\n\tspaces  ", "many spaces"},
       }) {
    EXPECT_EQ(scrub_report_text(c.given, home, 300), c.kept) << c.given;
  }
  EXPECT_EQ(scrub_report_text(std::string(400, 'x') + " y", home, 300).size(), 300u);
  // A cut never splits a character.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ü ";
  // "ü " is three bytes; a limit of 298 falls inside the 100th "ü", which goes whole.
  EXPECT_EQ(scrub_report_text(umlauts, home, 298).size(), 297u);
}

TEST(ErrorReports, AreTakenOnceAndKeptAcrossStarts) {
  TempDir dir;
  const auto file = dir.path() / "error-reports.json";
  {
    ErrorReports reports(file, "0.15.4", "/home/ann", [] { return true; });
    reports.add("Error", "GET /projects failed: cannot read /home/ann/x");
    reports.add("Error", "GET /projects failed: cannot read /home/ann/x");  // the same once
    reports.add("Error", "POST /projects failed: disk full");
  }
  ErrorReports reports(file, "0.15.4", "/home/ann", [] { return true; });
  const Json taken = reports.take();
  ASSERT_EQ(taken.size(), 2u) << taken.dump();
  EXPECT_EQ(
      taken[0].dump(),
      R"({"surface":"agent","appVersion":"0.15.4","os":"linux","name":"Error","message":"GET /projects failed: cannot read ~/x"})");
  EXPECT_EQ(reports.take(), Json::array());
}

TEST(ErrorReports, KeepNothingWhileTelemetryIsOff) {
  TempDir dir;
  std::atomic<bool> on = false;
  ErrorReports reports(dir.path() / "error-reports.json", "0.15.4", "/home/ann", [&] { return on.load(); });
  reports.add("Error", "while off");
  on = true;
  reports.add("Error", "while on");
  const Json taken = reports.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]["message"], "while on");
}

TEST(ErrorReports, KeepAtMostThirty) {
  TempDir dir;
  ErrorReports reports(dir.path() / "error-reports.json", "0.15.4", "/home/ann", [] { return true; });
  for (int i = 0; i < 40; ++i)
    reports.add("Error", "failure " + std::string(static_cast<std::size_t>(i + 1), 'x'));
  EXPECT_EQ(reports.take().size(), 30u);
}

TEST(TelemetrySwitch, IsOnUntilSwitchedOffAndRemembers) {
  TempDir dir;
  const auto file = dir.path() / "telemetry.json";
  EXPECT_TRUE(TelemetrySwitch(file).on());
  TelemetrySwitch(file).set(false);
  EXPECT_FALSE(TelemetrySwitch(file).on());
  TelemetrySwitch(file).set(true);
  EXPECT_TRUE(TelemetrySwitch(file).on());
}

// The switch as the service has it: set over its route, and read again by a service started afresh on the
// same state, whose own error reports then follow it.
TEST(TelemetrySwitch, TheServiceKeepsWhatTheRouteSetAcrossARestart) {
  TempDir dir;
  const Service service{"0.15.4", "id", dir.path() / "state", dir.path() / "templates", dir.path() / "home",
                        {},       {},   "http://127.0.0.1:9"};
  std::filesystem::create_directories(service.state_dir);
  const auto put = [&](const std::string& body) {
    ServiceState state(service);
    const Router router = build_router(service, state);
    const auto lookup = router.find(Method::Put, "/telemetry");
    ASSERT_NE(lookup.route, nullptr);
    HttpRequest http;
    http.body = body;
    HttpResponse res;
    lookup.route->handler(RouteRequest{http, lookup.params}, res);
    EXPECT_EQ(res.status, 200) << res.body;
  };
  // Whether a fresh service keeps a report of its own failure.
  const auto reports_kept = [&] {
    ServiceState state(service);
    state.errors.add("Error", "GET /projects failed: the disk went away");
    return state.errors.take().size();
  };

  EXPECT_EQ(reports_kept(), 1u);
  put(R"({"on": false})");
  EXPECT_EQ(reports_kept(), 0u);
  put(R"({"on": true})");
  EXPECT_EQ(reports_kept(), 1u);
}

}  // namespace
}  // namespace tessary::agent
