/*
 * Tests how settings are resolved: compiled-in defaults are replaced by launch variables read
 * through an injected Environment, while empty or malformed addresses leave the default in place.
 * They also test the content security policy built from those settings, which combines fixed
 * directives with the origins of the configured services. fake() lets each test supply its own
 * variables without touching the process environment.
 */
#include "config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessary::config {
namespace {

using ::testing::HasSubstr;

// The map is copied into the lambda, so the Environment stays valid after the call; an unknown
// name gives nullopt, just like an unset variable.
Environment fake(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, CompiledInValuesAreReplacedByLaunchVariables) {
  auto settings = resolve_settings(fake({{"TESSARY_HOSTED_URL", "http://127.0.0.1:7001"},
                                         {"TESSARY_ACCOUNT_KEY", "pk_local"},
                                         {"TESSARY_ANALYTICS_URL", ""}}));
  EXPECT_EQ(settings["hostedUrl"], "http://127.0.0.1:7001");
  EXPECT_EQ(settings["accountKey"], "pk_local");
  // An empty value is treated the same as an unset one.
  EXPECT_EQ(settings["analyticsUrl"], "https://events.tessary.dev") << "an empty variable changes nothing";
  EXPECT_EQ(settings["projectKeyPrefix"], "tessary-project:")
      << "project keys are hashed with a namespace by default";
}

TEST(Settings, AnAddressThatIsNotOneKeepsTheCompiledInValue) {
  // Each of these fails in its own way to be a plain http(s) address with a host: a script scheme,
  // trailing text, another scheme, no host, a bare word, user information, a space.
  for (const char* bad : {"javascript:alert(1)", "https://x.dev; script-src *", "ftp://x", "https://", "x",
                          "https://user@x.dev", "https://a b"}) {
    auto settings = resolve_settings(fake({{"TESSARY_HOSTED_URL", bad}}));
    EXPECT_EQ(settings["hostedUrl"], "https://tessary.dev") << bad;
  }
}

TEST(Policy, NamesEveryDirectiveAndTheConfiguredServices) {
  auto settings = resolve_settings(fake({{"TESSARY_ACCOUNT_URL", "https://auth.example.dev/v1"},
                                         {"TESSARY_HOSTED_URL", "http://127.0.0.1:7001/api"},
                                         {"TESSARY_ANALYTICS_URL", "https://events.example.dev:8443/e"}}));
  // The policy lists origins only: the account address with path /v1 shrinks to scheme and host
  // and gains a wss: counterpart, the hosted address loses /api, and the analytics port 8443 is
  // kept.
  std::string csp = content_security_policy(settings);
  EXPECT_THAT(csp, HasSubstr("default-src 'self'"));
  EXPECT_THAT(csp, HasSubstr("frame-src http://127.0.0.1:*;"));
  EXPECT_THAT(csp, HasSubstr("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* "
                             "https://auth.example.dev wss://auth.example.dev http://127.0.0.1:7001 "
                             "https://events.example.dev:8443;"));
  EXPECT_THAT(csp, HasSubstr("script-src 'self' 'wasm-unsafe-eval';"));
  EXPECT_THAT(csp, HasSubstr("style-src 'self' 'unsafe-inline';"));
  EXPECT_THAT(csp, HasSubstr("img-src 'self' data: blob: https:;"));
  EXPECT_THAT(csp, HasSubstr("media-src 'self' blob:;"));
  EXPECT_THAT(csp, HasSubstr("font-src 'self' data:"));
}

TEST(Policy, PlainAccountServiceGetsPlainWebSockets) {
  auto csp =
      content_security_policy(resolve_settings(fake({{"TESSARY_ACCOUNT_URL", "http://127.0.0.1:54321"}})));
  // An http account address gets a ws: counterpart on the same host and port.
  EXPECT_THAT(csp, HasSubstr("http://127.0.0.1:54321 ws://127.0.0.1:54321"));
}

}  // namespace
}  // namespace tessary::config
