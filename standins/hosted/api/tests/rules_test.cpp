/*
 * Unit tests for the checkers and text helpers from rules.hpp, called directly rather than over
 * HTTP. Each checker takes text and returns nothing when it accepts it, or a message when it
 * refuses it. expect_cases runs a table of inputs through one checker and requires every refusal
 * to carry a non-empty message. The remaining tests cover names counted in characters, trimming
 * and lowering, and the stable hash that picks experiment arms.
 */
#include "rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessary::hosted::api {
namespace {

// One input and whether the checker should accept it.
struct Case {
  std::string text;
  bool accepted;
};

using Check = std::optional<std::string> (*)(std::string_view);

// On a mismatch the output shows the quoted text and either the problem or "accepted". A refusal
// must never be an empty string.
void expect_cases(Check check, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto problem = check(c.text);
    EXPECT_EQ(!problem.has_value(), c.accepted) << "\"" << c.text << "\": " << problem.value_or("accepted");
    if (problem) {
      EXPECT_FALSE(problem->empty());
    }
  }
}

// Length bounds are 3 to 30: "ab" (2) is refused, 30 x's are accepted and 31 are refused. Spaces,
// dots, a leading @ and non-ASCII letters are all refused.
TEST(Handles, FollowTheLengthAndCharacterRules) {
  expect_cases(handle_problem, {{"ada", true},
                                {"Ada_Lovelace-1815", true},
                                {std::string(30, 'x'), true},
                                {"ab", false},
                                {std::string(31, 'x'), false},
                                {"with space", false},
                                {"dot.ted", false},
                                {"@ada", false},
                                {"émile", false},
                                {"", false}});
}

// "vr2" (3 characters) is accepted and "ab" is refused; 41 characters are refused. Uppercase,
// underscores, and leading, trailing or doubled dashes are refused.
TEST(Slugs, AreLowercaseWordsJoinedBySingleDashes) {
  expect_cases(slug_problem, {{"space-garden", true},
                              {"vr2", true},
                              {"Space-Garden", false},
                              {"-garden", false},
                              {"garden-", false},
                              {"space--garden", false},
                              {"ab", false},
                              {std::string(41, 'a'), false},
                              {"space_garden", false}});
}

// A name needs at least one dot. A label of 64 characters, empty labels, labels with a dash at
// either end, a dotted IP and a scheme prefix are all refused.
TEST(Domains, AreFullDnsNames) {
  expect_cases(domain_problem, {{"app.example.com", true},
                                {"xn--bcher-kva.example", true},
                                {"a-b.example.org", true},
                                {"localhost", false},
                                {"example.", false},
                                {".example.com", false},
                                {"exa mple.com", false},
                                {"-app.example.com", false},
                                {"app-.example.com", false},
                                {"10.0.0.1", false},
                                {"app..example.com", false},
                                {std::string(64, 'a') + ".com", false},
                                {"https://app.example.com", false}});
}

// The domain part must contain a dot and must not end with one. Spaces and a doubled @ are
// refused.
TEST(Emails, NeedOneAtAndADottedDomain) {
  expect_cases(email_problem, {{"ada@example.com", true},
                               {"a.b+c@mail.example.org", true},
                               {"ada", false},
                               {"@example.com", false},
                               {"ada@example", false},
                               {"ada@@example.com", false},
                               {"ada @example.com", false},
                               {"ada@example.com.", false}});
}

// Only https with something after the scheme is accepted. A space or a very long address is
// refused.
TEST(StoreAddresses, AreHttpsWithoutSpaces) {
  expect_cases(store_address_problem, {{"https://www.meta.com/experiences/123", true},
                                       {"http://play.google.com/x", false},
                                       {"https://", false},
                                       {"https://example.com/a b", false},
                                       {"https://" + std::string(600, 'a'), false}});
}

// Non-ASCII tags such as "über" are accepted. Empty tags, tags with commas and tags of 31
// characters are refused.
TEST(Tags, AreShortWithoutCommas) {
  expect_cases(
      tag_problem,
      {{"physics", true}, {"über", true}, {"", false}, {"a,b", false}, {std::string(31, 't'), false}});
}

TEST(Names, CountCharactersNotBytes) {
  // 80 two-byte letters are 160 bytes but still a name of 80 characters.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  EXPECT_FALSE(name_problem(eighty, kMaxTeamNameChars, "team"));
  EXPECT_TRUE(name_problem(eighty + "é", kMaxTeamNameChars, "team"));
  EXPECT_TRUE(name_problem("", kMaxTeamNameChars, "team"));
  // A tab inside a name is refused, as is the empty name.
  EXPECT_TRUE(name_problem("tab\there", kMaxTeamNameChars, "team"));
  // A display name may be empty, but 61 characters are too many.
  EXPECT_FALSE(display_name_problem(""));
  EXPECT_TRUE(display_name_problem(std::string(61, 'n')));
}

TEST(Text, TrimsAndLowersOnlyWhatItShould) {
  EXPECT_EQ(trimmed("  a b \t\n"), "a b");
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(lower("App.Example.COM"), "app.example.com");
  // lower changes only ASCII letters, so "É" stays as it is.
  EXPECT_EQ(lower("É"), "É");
}

TEST(Arms, AreStablePerUserAndSpreadOverUsers) {
  // The hash is fixed by its definition, so a known input keeps its value across builds.
  EXPECT_EQ(stable_hash(""), 14695981039346656037ULL);
  EXPECT_EQ(stable_hash("a"), 0xaf63dc4c8601ec8cULL);

  // 400 users are hashed into two arms. Each user's arm is checked twice for stability, and the
  // totals are counted per arm.
  std::map<std::size_t, int> counts;
  for (int i = 0; i < 400; ++i) {
    const std::string user = "user-" + std::to_string(i);
    const std::size_t arm = arm_index(user, "starter-prompts", 2);
    ASSERT_LT(arm, 2u);
    EXPECT_EQ(arm, arm_index(user, "starter-prompts", 2));
    ++counts[arm];
  }
  // Both arms get a fair share (wide bounds: the split is hashed, not counted).
  EXPECT_GT(counts[0], 120);
  EXPECT_GT(counts[1], 120);
  // A count of zero arms gives index 0.
  EXPECT_EQ(arm_index("anyone", "x", 0), 0u);
}

}  // namespace
}  // namespace tessary::hosted::api
