// The HTTP face of the real service: token rule, cross-origin answers, JSON errors, /health.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "agent_process.hpp"
#include "service_fixture.hpp"
#include "temp_dir.hpp"

namespace tessary::agent::testing {
namespace {

using nlohmann::json;

// Sent as Origin, and expected to be echoed back in Access-Control-Allow-Origin.
constexpr const char* kOrigin = "app://localhost";

// Every request here says for itself what it carries as Authorization, so all go through the bare client.
class AgentHttp : public ServiceFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  // Adds the valid token to whatever headers the test already passes.
  static httplib::Headers with_token(httplib::Headers headers = {}) {
    headers.emplace("Authorization", "Bearer " + kToken);
    return headers;
  }

  // The reply of a failure must be JSON with a non-empty "error" text.
  static void expect_error_body(const httplib::Result& reply) {
    // A fatal assertion here only ends this helper; the calling test carries on with its own
    // checks.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    const json body = json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply->body;
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << reply->body;
    EXPECT_FALSE(body["error"].get<std::string>().empty());
  }
};

TEST_F(AgentHttp, HealthAnswersOkWithVersionAndInstallId) {
  const auto reply = bare_client().Get("/health", with_token());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const json body = json::parse(reply->body);
  // Exactly three fields: ok, version and install, and nothing more.
  EXPECT_EQ(body.size(), 3u) << reply->body;
  EXPECT_EQ(body.at("ok"), true);
  EXPECT_EQ(body.at("version"), TESSARY_VERSION);
  // The install id must be a lowercase version-4 UUID in its usual textual form.
  EXPECT_TRUE(
      std::regex_match(body.at("install").get<std::string>(),
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << reply->body;
}

TEST_F(AgentHttp, UnknownPathIsNotFoundWithAnError) {
  const auto reply = bare_client().Get("/no-such-thing", with_token());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  expect_error_body(reply);
}

TEST_F(AgentHttp, KnownPathWithAnotherMethodIsRefusedAndNamesTheAllowedOnes) {
  // The path exists but only takes GET, so the reply is 405, with Allow naming GET.
  const auto reply = bare_client().Post("/health", with_token(), "{}", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405);
  EXPECT_EQ(reply->get_header_value("Allow"), "GET");
  expect_error_body(reply);
}

// A raw socket sends a request whose method the service does not know, then reads the reply by
// hand.
TEST_F(AgentHttp, UnreadableRequestGetsAJsonError) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A receive timeout of kPatience seconds, so recv cannot block for ever if the service never
  // answers.
  const timeval patience{kPatience.count(), 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string garbage = "BREW /health HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(sock, garbage.data(), garbage.size(), 0), static_cast<ssize_t>(garbage.size()));
  // The connection stays open after the answer: read the head, then as much body as it announces.
  std::string answer;
  char buffer[4096];
  // The reply is whole once the head has ended and the body has reached its Content-Length. For a
  // head ending at index h with length 20, that means at least h+4+20 bytes. A head with no
  // length, or a "Content-Length: " found only past the head, counts as whole at the head's end.
  // The 16 skips that prefix, and stoul stops at the \r.
  auto complete = [&answer] {
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const auto length_at = answer.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head_end) return true;
    return answer.size() >= head_end + 4 + std::stoul(answer.substr(length_at + 16));
  };
  while (!complete()) {
    const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
    // Zero or less means the peer closed, an error happened, or the timeout ran out.
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(sock);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  // If the loop stopped on a close or a timeout, the reply may be cut short; this rejects that.
  ASSERT_TRUE(complete()) << answer;
  const auto body = answer.substr(answer.find("\r\n\r\n") + 4);
  const json parsed = json::parse(body, nullptr, false);
  EXPECT_TRUE(parsed.is_object() && parsed.contains("error")) << answer;
}

struct RefusedCase {
  const char* name;
  std::string path;
  std::optional<std::string> authorization;
};

class AgentRefusesWithoutToken : public AgentHttp, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AgentRefusesWithoutToken, AnswersUnauthorisedWithAnError) {
  httplib::Headers headers{{"Origin", kOrigin}};
  // nullopt sends no Authorization header at all, while "" sends an empty one; the two are
  // separate cases.
  if (GetParam().authorization) headers.emplace("Authorization", *GetParam().authorization);
  const auto reply = bare_client().Get(GetParam().path, headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  expect_error_body(reply);
  // The page must be able to read why it was refused.
  EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), kOrigin);
}

// The same length as the real token but different content, so the refusal cannot rest on length
// alone.
const std::string kWrongToken(kToken.size(), 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRefusesWithoutToken,
    ::testing::Values(RefusedCase{"no_header", "/health", std::nullopt},
                      RefusedCase{"empty_header", "/health", ""},
                      RefusedCase{"wrong_token", "/health", "Bearer " + kWrongToken},
                      RefusedCase{"token_cut_short", "/health",
                                  "Bearer " + kToken.substr(0, kToken.size() - 1)},
                      RefusedCase{"token_with_more", "/health", "Bearer " + kToken + "0"},
                      RefusedCase{"basic_scheme", "/health", "Basic " + kToken},
                      RefusedCase{"token_without_scheme", "/health", kToken},
                      RefusedCase{"scheme_without_token", "/health", "Bearer"},
                      // Only event streams take the token from the query.
                      RefusedCase{"token_in_query", "/health?token=" + kToken, std::nullopt},
                      // Strangers learn nothing about which addresses exist.
                      RefusedCase{"unknown_path", "/no-such-thing", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentHttp, AcceptsTheBearerSchemeInAnyCase) {
  // The scheme is matched without regard to case, and "BEARER  " shows extra spaces before the
  // token are accepted too.
  for (const std::string scheme : {"Bearer ", "bearer ", "BEARER  "}) {
    const auto reply = bare_client().Get("/health", {{"Authorization", scheme + kToken}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << scheme;
  }
}

TEST_F(AgentHttp, AnswersPreflightWithoutToken) {
  // A preflight carries no Authorization, so it must succeed without one, also on a project path
  // that was never created.
  for (const char* path : {"/health", "/projects/p1/file"}) {
    const auto reply =
        bare_client().Options(path, {{"Origin", kOrigin},
                                     {"Access-Control-Request-Method", "PUT"},
                                     {"Access-Control-Request-Headers", "authorization, content-type"}});
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->status, 200) << path;
    EXPECT_LT(reply->status, 300) << path;
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), kOrigin);
    const std::string methods = reply->get_header_value("Access-Control-Allow-Methods");
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      EXPECT_NE(methods.find(method), std::string::npos) << method << " missing from " << methods;
    }
    const std::string headers = reply->get_header_value("Access-Control-Allow-Headers");
    for (const char* header : {"authorization", "content-type"}) {
      EXPECT_NE(headers.find(header), std::string::npos) << header << " missing from " << headers;
    }
  }
}

TEST_F(AgentHttp, RepliesAllowTheCallersOrigin) {
  // The caller's origin is echoed for both the app origin and a local development origin, on a 404
  // as well as on success.
  for (const char* origin : {kOrigin, "http://localhost:5173"}) {
    const auto ok = bare_client().Get("/health", with_token({{"Origin", origin}}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), origin);
    const auto missing = bare_client().Get("/no-such-thing", with_token({{"Origin", origin}}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->get_header_value("Access-Control-Allow-Origin"), origin);
  }
}

}  // namespace
}  // namespace tessary::agent::testing
