/*
 * Exercises the router's path matching and route registration. sample_router builds a small table
 * mixing fixed and parameter segments, and the parameterised RouterFinds suite checks one lookup
 * per case: which pattern won, which percent-decoded parameters came out, and, when the path
 * exists only under other methods, which methods are allowed. The plain tests check that each
 * route keeps its access rule, that malformed or same-shape registrations throw std::logic_error,
 * and that has() compares route shapes rather than parameter names. The table is rebuilt for each
 * test, so no state is shared between cases.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessary::agent {
namespace {

// A small table shaped like the real one: fixed and parameter segments side by side.
Router sample_router() {
  // The handlers do nothing because only the table's shape is under test; "/projects" and
  // "/projects/fork" sit beside "/projects/{id}" so that fixed and parameter segments compete at
  // the same depth.
  Router router;
  const Handler none = [](const RouteRequest&, HttpResponse&) {};
  router.get("/health", none);
  router.get("/projects", none);
  router.post("/projects", none);
  router.get("/projects/{id}", none);
  router.del("/projects/{id}", none);
  router.post("/projects/fork", none);
  router.get("/projects/{id}/history/{version}", none);
  router.post("/cloud/team/{ref}/join", none);
  // Only this route gets Access::HeaderOrQuery; every other route takes the default, which
  // KeepsTheAccessRuleOfEachRoute shows is Access::Header.
  router.get("/runs/{id}/events", none, Access::HeaderOrQuery);
  return router;
}

// One lookup and its expected outcome; `name` also becomes the generated test name.
struct LookupCase {
  const char* name;
  Method method;
  const char* path;
  const char* pattern;  // nullptr: no route
  PathParams params;
  // Methods registered for a path that matched under some other method only; empty both when the
  // lookup succeeds and when no route has this path at all.
  std::vector<Method> allowed;
};

class RouterFinds : public ::testing::TestWithParam<LookupCase> {};

TEST_P(RouterFinds, TheRouteAndItsParameters) {
  const Router router = sample_router();
  const LookupCase& c = GetParam();
  const auto lookup = router.find(c.method, c.path);
  if (c.pattern == nullptr) {
    // The streamed message is built only when the expectation fails, that is, only when route is
    // not null, so it never dereferences a null route.
    EXPECT_EQ(lookup.route, nullptr) << lookup.route->pattern;
  } else {
    ASSERT_NE(lookup.route, nullptr);
    EXPECT_EQ(lookup.route->pattern, c.pattern);
  }
  EXPECT_EQ(lookup.params, c.params);
  EXPECT_EQ(lookup.allowed, c.allowed);
}

// fixed_segment_wins and parameter_when_method_differs together show that "/projects/fork" beats
// "{id}" only for POST, the one method registered for it; a GET falls back to "{id}" with id
// "fork". Decoding happens after the path is split, so "org%2Fteam" stays a single segment and
// becomes "org/team"; '+' is kept literally and a broken escape such as "100%" is kept as written.
// Trailing, doubled or missing slashes, empty segments and "/" all fail to match.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterFinds,
    ::testing::Values(
        LookupCase{"fixed_path", Method::Get, "/health", "/health", {}, {}},
        LookupCase{"parameter", Method::Get, "/projects/p1", "/projects/{id}", {{"id", "p1"}}, {}},
        LookupCase{"fixed_segment_wins", Method::Post, "/projects/fork", "/projects/fork", {}, {}},
        LookupCase{"parameter_when_method_differs",
                   Method::Get,
                   "/projects/fork",
                   "/projects/{id}",
                   {{"id", "fork"}},
                   {}},
        LookupCase{"two_parameters",
                   Method::Get,
                   "/projects/p1/history/abc123",
                   "/projects/{id}/history/{version}",
                   {{"id", "p1"}, {"version", "abc123"}},
                   {}},
        LookupCase{"decoded_parameter",
                   Method::Get,
                   "/projects/my%20scene",
                   "/projects/{id}",
                   {{"id", "my scene"}},
                   {}},
        LookupCase{"encoded_slash_stays_in_parameter",
                   Method::Post,
                   "/cloud/team/org%2Fteam/join",
                   "/cloud/team/{ref}/join",
                   {{"ref", "org/team"}},
                   {}},
        LookupCase{
            "plus_is_not_a_space", Method::Get, "/projects/a+b", "/projects/{id}", {{"id", "a+b"}}, {}},
        LookupCase{
            "malformed_escape_kept", Method::Get, "/projects/100%", "/projects/{id}", {{"id", "100%"}}, {}},
        LookupCase{"wrong_method_lists_allowed",
                   Method::Put,
                   "/projects/p1",
                   nullptr,
                   {},
                   {Method::Get, Method::Delete}},
        LookupCase{"unknown_path", Method::Get, "/nothing", nullptr, {}, {}},
        LookupCase{"trailing_slash", Method::Get, "/health/", nullptr, {}, {}},
        LookupCase{"doubled_slash", Method::Get, "//health", nullptr, {}, {}},
        LookupCase{"empty_parameter", Method::Get, "/projects//history/abc", nullptr, {}, {}},
        LookupCase{"no_leading_slash", Method::Get, "health", nullptr, {}, {}},
        LookupCase{"root", Method::Get, "/", nullptr, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// "/projects/" splits into a fixed segment and an empty one, and an empty segment may not bind a
// parameter.
TEST(Router, EmptyParameterSegmentDoesNotMatch) {
  // "/projects/" must not reach GET /projects/{id} with an empty id.
  const Router router = sample_router();
  EXPECT_EQ(router.find(Method::Get, "/projects/").route, nullptr);
}

TEST(Router, KeepsTheAccessRuleOfEachRoute) {
  const Router router = sample_router();
  EXPECT_EQ(router.find(Method::Get, "/runs/r1/events").route->access, Access::HeaderOrQuery);
  EXPECT_EQ(router.find(Method::Get, "/runs/r1/events").params, (PathParams{{"id", "r1"}}));
  EXPECT_EQ(router.find(Method::Get, "/health").route->access, Access::Header);
}

// "/projects/{other}" is refused for GET because it has the same shape as "/projects/{id}",
// whatever the parameter is called; the same shape under PUT is accepted because duplicates are
// judged per method. A parameter must fill its whole segment, so "{id" and "x{id}" are both
// rejected.
TEST(Router, RefusesMalformedAndDuplicateRoutes) {
  Router router = sample_router();
  const Handler none = [](const RouteRequest&, HttpResponse&) {};
  EXPECT_THROW(router.get("/projects/{other}", none), std::logic_error);
  EXPECT_THROW(router.get("/health", none), std::logic_error);
  EXPECT_THROW(router.get("health", none), std::logic_error);
  EXPECT_THROW(router.get("/projects/{id", none), std::logic_error);
  EXPECT_THROW(router.get("/projects/x{id}", none), std::logic_error);
  EXPECT_THROW(router.get("/projects//x", none), std::logic_error);
  EXPECT_NO_THROW(router.put("/projects/{id}", none));
}

// Shapes compare segment kinds, not names: "{projectId}" equals "{id}", while a fixed "fork" is a
// different shape from a parameter. An extra segment also makes it a different shape, and a
// pattern without a leading slash throws just as it does at registration.
TEST(Router, HasTellsWhetherARouteOfTheSameShapeIsThere) {
  const Router router = sample_router();
  EXPECT_TRUE(router.has(Method::Get, "/projects/{id}"));
  EXPECT_TRUE(router.has(Method::Get, "/projects/{projectId}"));  // parameter names do not count
  EXPECT_TRUE(router.has(Method::Post, "/projects/fork"));
  EXPECT_FALSE(router.has(Method::Put, "/projects/{id}"));
  EXPECT_FALSE(router.has(Method::Get, "/projects/fork"));  // a fixed segment is another shape
  EXPECT_FALSE(router.has(Method::Get, "/projects/{id}/files"));
  EXPECT_THROW((void)router.has(Method::Get, "projects"), std::logic_error);
}

}  // namespace
}  // namespace tessary::agent
