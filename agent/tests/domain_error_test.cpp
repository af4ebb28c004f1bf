// How a failure's kind reaches the caller: the status each kind is answered with, and the answer the
// server makes of an Error (and of anything else) thrown by a handler.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "http/api.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace tessary::agent {
namespace {

struct KindCase {
  ErrorKind kind;
  int status;
};

class ErrorKindStatus : public ::testing::TestWithParam<KindCase> {};

TEST_P(ErrorKindStatus, IsTheOneTheClientHasAlwaysSeen) {
  EXPECT_EQ(http_status(GetParam().kind), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ErrorKindStatus,
    ::testing::Values(KindCase{ErrorKind::invalid, 400}, KindCase{ErrorKind::forbidden, 403},
                      KindCase{ErrorKind::not_found, 404}, KindCase{ErrorKind::conflict, 409},
                      KindCase{ErrorKind::too_large, 413}, KindCase{ErrorKind::not_text, 422},
                      KindCase{ErrorKind::too_many, 429}, KindCase{ErrorKind::failed, 500},
                      KindCase{ErrorKind::unsupported, 501}, KindCase{ErrorKind::upstream, 502},
                      KindCase{ErrorKind::unavailable, 503}));

constexpr const char* kToken = "test-token-for-errors";

TEST(ServerAnswersAFailure, WithItsKindsStatusAndItsOwnWords) {
  Router router;
  router.get("/missing", [](const RouteRequest&, HttpResponse&) {
    throw Error(ErrorKind::not_found, "There is no thing \"x\".");
  });
  router.get("/busy", [](const RouteRequest&, HttpResponse&) {
    throw Error(ErrorKind::conflict, "Wait until it is done.");
  });
  router.get("/broken", [](const RouteRequest&, HttpResponse&) { throw std::runtime_error("disk on fire"); });
  ServerOptions options;
  options.token = kToken;
  Server server(std::move(options), std::move(router));
  const std::uint16_t port = server.bind();
  std::thread serving([&] { server.listen(); });

  httplib::Client client("127.0.0.1", port);
  const httplib::Headers auth{{"Authorization", std::string("Bearer ") + kToken}};
  struct Expected {
    const char* path;
    int status;
    const char* body;
  };
  for (const Expected& expected :
       {Expected{"/missing", 404, R"({"error":"There is no thing \"x\"."})"},
        Expected{"/busy", 409, R"({"error":"Wait until it is done."})"},
        Expected{"/broken", 500, R"({"error":"The agent service failed: disk on fire"})"}}) {
    const auto result = client.Get(expected.path, auth);
    ASSERT_TRUE(result) << expected.path;
    EXPECT_EQ(result->status, expected.status) << expected.path;
    EXPECT_EQ(result->body, expected.body) << expected.path;
  }
  EXPECT_TRUE(server.stop(std::chrono::seconds(30)));
  serving.join();
}

}  // namespace
}  // namespace tessary::agent
