/*
 * Checks that the router built from a service and its state matches the operation catalogue in
 * both directions, and that each operation either answers as not available yet or does real work.
 * concrete turns a catalogue pattern into a path the router can match. answer calls a route's
 * handler directly with an empty request, so no socket or client is involved. Each test gets a
 * fresh fixture whose service keeps its state, templates and home under a temporary folder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "http/api.hpp"
#include "http/unavailable_routes.hpp"
#include "service/service_routes.hpp"
#include "service/service_state.hpp"
#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

using testing::TempDir;

// A path that fits the pattern, with a made-up value for each parameter.
std::string concrete(std::string_view pattern) {
  // Each {…} placeholder becomes x1 and the scan jumps past its closing brace, while literal
  // characters are copied one by one. For example, /projects/{id}/arms/{arm} becomes
  // /projects/x1/arms/x1.
  std::string path;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{') {
      path += "x1";
      i = pattern.find('}', i) + 1;
    } else {
      path += pattern[i++];
    }
  }
  return path;
}

// The status a route answers an empty request with (an Error counts as the status it is answered with).
int answer(const Route& route, const PathParams& params, std::string* body = nullptr) {
  // The request is default-constructed, so a handler sees no body, query or headers. The tests
  // below only tell 501 apart from every other status, so an error answer to this empty request
  // still counts.
  HttpRequest http;
  HttpResponse res;
  try {
    // An Error thrown by the handler becomes the status its kind maps to. body is left untouched
    // in that case, so only a normal return fills it.
    route.handler(RouteRequest{http, params}, res);
  } catch (const Error& error) {
    return http_status(error.kind());
  }
  if (body != nullptr) *body = res.body;
  return res.status;
}

// Members are built in declaration order: dir_ must exist before service_ takes paths under it,
// state_ needs service_, and router_ needs both. Reordering the fields would use them before they
// are constructed.
class OperationCatalogue : public ::testing::Test {
 protected:
  TempDir dir_;
  // Nothing listens at the hosted address: no request leaves for the real hosted service.
  Service service_{"0.15.4", "id", dir_.path() / "state", dir_.path() / "templates", dir_.path() / "home",
                   {},       {},   "http://127.0.0.1:9"};
  ServiceState state_{service_};
  Router router_ = build_router(service_, state_);
};

TEST_F(OperationCatalogue, EveryOperationHasARoute) {
  // seen holds the method name and pattern joined by a space, so an entry listed twice fails the
  // insert.
  std::set<std::string> seen;
  for (const CatalogueEntry& entry : operation_catalogue()) {
    const std::string key = std::string(method_name(entry.method)) + " " + std::string(entry.pattern);
    EXPECT_TRUE(seen.insert(key).second) << "listed twice: " << key;
    // Looking up a concrete path rather than the pattern makes the router's own matching find the
    // route for each entry. The route's access must also agree with what the catalogue records.
    const auto lookup = router_.find(entry.method, concrete(entry.pattern));
    ASSERT_NE(lookup.route, nullptr) << key;
    EXPECT_EQ(lookup.route->access, entry.access) << key;
  }
  // Nothing is served that the client does not know of, but the ones it does not call.
  for (const Route& route : router_.routes()) {
    bool listed = false;
    for (const CatalogueEntry& entry : operation_catalogue()) {
      // The || short-circuits, so once a match is found the remaining entries are not looked up.
      listed = listed || (entry.method == route.method &&
                          router_.find(entry.method, concrete(entry.pattern)).route == &route);
    }
    EXPECT_TRUE(listed) << method_name(route.method) << " " << route.pattern;
  }
}

TEST_F(OperationCatalogue, OperationsOfLaterVersionsSayTheyAreNotAvailable) {
  // Each of these paths has a route whose handler must return normally with 501 and a JSON object
  // carrying the not-available sentence in error. A handler that threw instead would leave body
  // empty and fail the object check.
  for (const auto& [method, path] :
       std::vector<std::pair<Method, std::string>>{{Method::Get, "/payments"},
                                                   {Method::Post, "/projects/p1/cloud/return"},
                                                   {Method::Post, "/projects/fork"},
                                                   {Method::Get, "/cli"}}) {
    const auto lookup = router_.find(method, path);
    ASSERT_NE(lookup.route, nullptr) << path;
    std::string body;
    EXPECT_EQ(answer(*lookup.route, lookup.params, &body), 501) << path;
    // Parsing with exceptions off yields a discarded value instead of throwing, so a malformed
    // body fails the is_object assertion.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(parsed.is_object() && parsed.contains("error")) << body;
    EXPECT_NE(parsed["error"].get<std::string>().find("not available in this version of Tessary yet"),
              std::string::npos);
  }
}

TEST_F(OperationCatalogue, TheOperationsOfThisVersionAreReal) {
  // Roughly one operation per feature area, with made-up ids such as p1, r1 and a1. Any status but
  // 501 passes, so a 400 or 404 answer to the empty request still shows the handler is not an
  // unavailable one.
  for (const auto& [method, path] :
       std::vector<std::pair<Method, std::string>>{{Method::Get, "/health"},
                                                   {Method::Put, "/telemetry"},
                                                   {Method::Get, "/usage"},
                                                   {Method::Get, "/projects"},
                                                   {Method::Get, "/projects/p1"},
                                                   {Method::Post, "/projects"},
                                                   {Method::Delete, "/projects/p1"},
                                                   {Method::Post, "/projects/p1/install"},
                                                   {Method::Post, "/errors/take"},
                                                   {Method::Get, "/places"},
                                                   {Method::Put, "/places"},
                                                   {Method::Get, "/setup"},
                                                   {Method::Put, "/setup"},
                                                   {Method::Get, "/models/tessary"},
                                                   {Method::Post, "/account/signin/start"},
                                                   {Method::Get, "/account/signin/result"},
                                                   {Method::Post, "/account/signin/cancel"},
                                                   {Method::Get, "/engines"},
                                                   {Method::Post, "/engines/claude-code/cancel"},
                                                   {Method::Post, "/engines/x1/install"},
                                                   {Method::Post, "/runs"},
                                                   {Method::Get, "/runs"},
                                                   {Method::Get, "/runs/r1/events"},
                                                   {Method::Post, "/runs/r1/revert"},
                                                   {Method::Get, "/runs/r1/smoke/1"},
                                                   {Method::Post, "/projects/p1/fanout"},
                                                   {Method::Get, "/projects/p1/arms"},
                                                   {Method::Post, "/projects/p1/arms/a1/adopt"},
                                                   {Method::Delete, "/projects/p1/arms/a1"},
                                                   {Method::Get, "/auth/openai-codex"},
                                                   {Method::Post, "/auth/openai-codex/cancel"},
                                                   {Method::Post, "/auth/openai-codex/logout"},
                                                   {Method::Post, "/projects/p1/preview"},
                                                   {Method::Delete, "/projects/p1/preview"},
                                                   {Method::Post, "/projects/p1/preview-tools"},
                                                   {Method::Get, "/components"},
                                                   {Method::Put, "/components"},
                                                   {Method::Post, "/components/browser/install"},
                                                   {Method::Get, "/projects/p1/headset"},
                                                   {Method::Post, "/projects/p1/headset/lan"},
                                                   {Method::Delete, "/projects/p1/headset/lan"},
                                                   {Method::Post, "/projects/p1/headset/usb"},
                                                   {Method::Delete, "/projects/p1/headset/usb"},
                                                   {Method::Get, "/toolchains"},
                                                   {Method::Post, "/toolchains/unreal-cpp/install"},
                                                   {Method::Post, "/projects/p1/capture"},
                                                   {Method::Post, "/projects/p1/open-editor"},
                                                   {Method::Post, "/projects/p1/build"},
                                                   {Method::Get, "/projects/p1/build"},

                                                   {Method::Post, "/system-one/test"}}) {
    const auto lookup = router_.find(method, path);
    ASSERT_NE(lookup.route, nullptr) << path;
    EXPECT_NE(answer(*lookup.route, lookup.params), 501) << method_name(method) << " " << path;
  }
}

}  // namespace
}  // namespace tessary::agent
