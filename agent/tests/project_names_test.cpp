/*
 * Checks how projects get ids, display names and folder names. Generated ids follow a short
 * lowercase pattern that is_project_id also accepts, and unique_project_id keeps drawing
 * candidates until its callback reports one free. clean_project_name tidies whitespace and throws
 * an Error mapping to 400 for overlong text or broken UTF-8. folder_name_for and
 * unique_folder_name turn a name into a folder name, count up past taken ones, and fall back to
 * "Untitled" when nothing usable is left.
 */
#include "projects/project_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "http/api.hpp"

namespace tessary::agent {
namespace {

TEST(ProjectIds, AreShortAndSafeInPathsAndAddresses) {
  std::set<std::string> seen;
  // 2000 draws all match a letter followed by seven lowercase letters or digits, and the set shows
  // no id repeats.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_project_id();
    ASSERT_TRUE(std::regex_match(id, std::regex("[a-z][a-z0-9]{7}"))) << id;
    EXPECT_TRUE(is_project_id(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(ProjectIds, UniqueIdAvoidsTakenOnes) {
  std::set<std::string> taken;
  int asked = 0;
  // Refuse the first few candidates, whatever they are.
  const std::string id = unique_project_id([&](const std::string& candidate) {
    ++asked;
    if (asked <= 3) {
      taken.insert(candidate);
      return true;
    }
    return taken.contains(candidate);
  });
  EXPECT_FALSE(taken.contains(id));
  EXPECT_EQ(asked, 4);
}

// Validation is wider than generation: up to 64 characters, with hyphen and underscore allowed.
TEST(ProjectIds, AcceptOnlyWhatNeedsNoEscaping) {
  for (const std::string& good :
       {std::string("a"), std::string("k3f9x2ab"), std::string("cloud-1_x"), std::string(64, 'a')}) {
    EXPECT_TRUE(is_project_id(good)) << good;
  }
  // Refused: empty, 65 characters, uppercase, space, slash, dots, percent signs, non-ASCII and an
  // embedded NUL.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("ABC"), std::string("a b"),
                                 std::string("a/b"), std::string(".."), std::string("a.b"),
                                 std::string("a%2F"), std::string("é"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_project_id(bad)) << bad;
  }
}

struct NameCase {
  const char* given;
  const char* kept;
};

TEST(ProjectNames, AreTidiedAndNeverEmpty) {
  // Runs of spaces, tabs and newlines become one space, the ends are trimmed, control characters
  // become spaces, non-ASCII is kept and an empty result becomes "Untitled".
  for (const NameCase& c : std::vector<NameCase>{{"My XR scene", "My XR scene"},
                                                 {"  padded\t", "padded"},
                                                 {"two\n\nlines", "two lines"},
                                                 {"tab\tand  spaces", "tab and spaces"},
                                                 {"", "Untitled"},
                                                 {" \t\n ", "Untitled"},
                                                 {"bell\x07here", "bell here"},
                                                 {"Würfel · 3D", "Würfel · 3D"}}) {
    EXPECT_EQ(clean_project_name(c.given), c.kept) << c.given;
  }
}

TEST(ProjectNames, RefuseWhatIsTooLongOrNotText) {
  // A name of exactly the limit passes unchanged.
  EXPECT_EQ(clean_project_name(std::string(kMaxProjectNameChars, 'a')).size(), kMaxProjectNameChars);
  // 100 two-byte characters are fine: the limit counts characters, not bytes.
  std::string umlauts;
  for (std::size_t i = 0; i < kMaxProjectNameChars; ++i) umlauts += "ü";
  EXPECT_EQ(clean_project_name(umlauts), umlauts);
  // One character over the limit, a stray invalid byte and a cut-off multibyte sequence each throw
  // an Error mapping to 400.
  for (const std::string& bad :
       {std::string(kMaxProjectNameChars + 1, 'a'), std::string("bad \xff byte"), std::string("cut \xc3")}) {
    try {
      clean_project_name(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const Error& error) {
      EXPECT_EQ(http_status(error.kind()), 400);
    }
  }
}

TEST(ProjectFolderNames, KeepWhatReadsWellAndDropWhatStumbles) {
  // Slashes, backslashes, shell signs and punctuation become dashes, while leading dots and signs
  // and trailing ones are trimmed, so "../../etc" keeps only "etc".
  for (const NameCase& c : std::vector<NameCase>{{"My XR scene", "My XR scene"},
                                                 {"a/b\\c", "a-b-c"},
                                                 {"what? *really*", "what- -really"},
                                                 {"...hidden", "hidden"},
                                                 {"../../etc", "etc"},
                                                 {"$HOME & `x`", "HOME - -x"},
                                                 {"#1: 100%", "1- 100"},
                                                 {"Würfel", "Würfel"},
                                                 {"///", "Untitled"},
                                                 {"", "Untitled"},
                                                 {"..", "Untitled"}}) {
    EXPECT_EQ(folder_name_for(c.given), c.kept) << c.given;
  }
  // Long names are cut at a whole character.
  std::string long_name;
  // 50 two-byte characters make 100 bytes; the result stays within 60 bytes and has an even size,
  // so no character is split.
  for (int i = 0; i < 50; ++i) long_name += "ü";
  const std::string cut = folder_name_for(long_name);
  EXPECT_LE(cut.size(), 60u);
  EXPECT_EQ(cut.size() % 2, 0u);
  EXPECT_EQ(clean_project_name(cut), cut);  // still valid UTF-8
}

TEST(ProjectFolderNames, UniqueNameCountsUp) {
  std::set<std::string> taken{"Scene", "Scene 2"};
  // Suffixes count up from " 2", so with "Scene" and "Scene 2" taken the answer is "Scene 3", and
  // a free name comes back unchanged.
  EXPECT_EQ(unique_folder_name("Scene", [&](const std::string& n) { return taken.contains(n); }), "Scene 3");
  EXPECT_EQ(unique_folder_name("Other", [&](const std::string& n) { return taken.contains(n); }), "Other");
}

}  // namespace
}  // namespace tessary::agent
