#include "http/auth.hpp"

#include <gtest/gtest.h>

namespace tessary::agent {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct HeaderCase {
  const char* name;
  std::optional<std::string> header;
  AuthCheck expected;
};

class BearerHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BearerHeader, IsJudgedAgainstTheToken) {
  EXPECT_EQ(check_bearer_header(GetParam().header, kToken), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BearerHeader,
    ::testing::Values(HeaderCase{"absent", std::nullopt, AuthCheck::Missing},
                      HeaderCase{"empty", "", AuthCheck::Missing},
                      HeaderCase{"blank", "   ", AuthCheck::Missing},
                      HeaderCase{"scheme_alone", "Bearer", AuthCheck::Missing},
                      HeaderCase{"scheme_and_space", "Bearer ", AuthCheck::Missing},
                      HeaderCase{"right", "Bearer " + kToken, AuthCheck::Ok},
                      HeaderCase{"scheme_lower_case", "bearer " + kToken, AuthCheck::Ok},
                      HeaderCase{"extra_spaces", "  Bearer   " + kToken + " ", AuthCheck::Ok},
                      HeaderCase{"tab_after_scheme", "Bearer\t" + kToken, AuthCheck::Ok},
                      HeaderCase{"basic", "Basic " + kToken, AuthCheck::NotBearer},
                      HeaderCase{"token_alone", kToken, AuthCheck::NotBearer},
                      HeaderCase{"scheme_glued_to_token", "Bearer" + kToken, AuthCheck::NotBearer},
                      HeaderCase{"other_token", "Bearer " + std::string(kToken.size(), 'f'),
                                 AuthCheck::WrongToken},
                      HeaderCase{"prefix", "Bearer " + kToken.substr(0, 63), AuthCheck::WrongToken},
                      HeaderCase{"longer", "Bearer " + kToken + "0", AuthCheck::WrongToken},
                      HeaderCase{"upper_case_token",
                                 "Bearer 0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                                 AuthCheck::WrongToken},
                      HeaderCase{"two_tokens", "Bearer " + kToken + " " + kToken, AuthCheck::WrongToken}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueryToken, MustEqualTheToken) {
  EXPECT_EQ(check_query_token(std::nullopt, kToken), AuthCheck::Missing);
  EXPECT_EQ(check_query_token("", kToken), AuthCheck::Missing);
  EXPECT_EQ(check_query_token(kToken, kToken), AuthCheck::Ok);
  EXPECT_EQ(check_query_token(kToken.substr(1), kToken), AuthCheck::WrongToken);
}

TEST(AuthMessages, EveryRefusalHasWords) {
  for (const auto check : {AuthCheck::Missing, AuthCheck::NotBearer, AuthCheck::WrongToken}) {
    EXPECT_FALSE(auth_failure_message(check).empty());
  }
}

}  // namespace
}  // namespace tessary::agent
