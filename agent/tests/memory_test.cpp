/*
 * Exercises MemoryStore, which keeps one JSON file per item under a folder of its root, through
 * add, list, update, forget, record_use and consolidate. The Memory fixture builds stores on a
 * TempDir with a clock read from now_, so creation times and ordering are fixed by the test. It
 * also reads item files straight from disk to check what was stored. Other tests cover refused
 * input, path-like ids, version-based staleness and stores scoped to a project folder.
 */
#include "memory/memory.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "api_status.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {
using testing::status_of;

namespace fs = std::filesystem;
using testing::TempDir;

class Memory : public ::testing::Test {
 protected:
  // Each call builds a fresh store on the same folder, so a store made later sees what earlier
  // ones wrote. The version argument lets a test act as an older or newer program. The clock
  // lambda reads now_ when called, so advancing now_ dates later adds later.
  MemoryStore store(const std::string& version = "0.15.4") {
    return MemoryStore(dir_.path(), "memory", "user", version, [this] { return now_; });
  }
  static Json item(const std::string& kind, const std::string& title, const std::string& body) {
    return Json{{"kind", kind}, {"title", title}, {"body", body}};
  }
  // Reads <root>/memory/<id>.json without going through the store; nullopt means no such file
  // exists.
  std::optional<Json> stored(const std::string& id) {
    const auto text = read_file(dir_.path() / "memory" / (id + ".json"));
    if (!text) return std::nullopt;
    return Json::parse(*text);
  }

  TempDir dir_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::from_time_t(1741083630);  // 2025-03-04
};

TEST_F(Memory, AnAddedItemHasEveryFieldAndLivesInItsOwnFile) {
  MemoryStore memory = store();
  // Spaces around the title are expected to be trimmed, while the body is kept exactly as given.
  const Json added = memory.add(item("preference", "  Tabs  ", "Indent with tabs, not spaces."));
  const std::string id = added["id"];
  // Ids are "m-" plus 16 lowercase hex digits; HostileItemIdsReachNoFile expects any other shape
  // to be refused.
  EXPECT_TRUE(std::regex_match(id, std::regex("m-[0-9a-f]{16}"))) << id;
  EXPECT_EQ(added["scope"], "user");
  EXPECT_EQ(added["kind"], "preference");
  EXPECT_EQ(added["title"], "Tabs");
  EXPECT_EQ(added["body"], "Indent with tabs, not spaces.");
  EXPECT_EQ(added["pinned"], false);
  EXPECT_EQ(added["stale"], false);
  EXPECT_EQ(added["provenance"], "user_explicit");
  EXPECT_EQ(added["createdAt"], "2025-03-04T10:20:30.000Z");
  EXPECT_EQ(added["uses"], 0);
  EXPECT_TRUE(added["lastUsed"].is_null());
  EXPECT_TRUE(added["evidence"].is_null());
  ASSERT_TRUE(stored(id));
  EXPECT_EQ(memory.list(), std::vector<Json>{added});
}

TEST_F(Memory, PinnedItemsComeFirstThenTheNewest) {
  MemoryStore memory = store();
  const std::string old_one = memory.add(item("fact", "Old", "old"))["id"];
  // Advancing the clock gives each item its own createdAt, so the newest-first order is decidable.
  now_ += std::chrono::hours(1);
  const std::string new_one = memory.add(item("fact", "New", "new"))["id"];
  now_ += std::chrono::hours(1);
  const std::string pinned =
      memory.add(Json{{"kind", "fact"}, {"title", "Pinned"}, {"body", "p"}, {"pinned", true}})["id"];
  std::vector<std::string> order;
  for (const auto& listed : memory.list()) order.push_back(listed["id"]);
  // Expected order is pinned first, then unpinned items by newest createdAt; here the pinned item
  // is also the newest.
  EXPECT_EQ(order, (std::vector<std::string>{pinned, new_one, old_one}));
}

TEST_F(Memory, UpdateAndForget) {
  MemoryStore memory = store();
  const std::string id = memory.add(item("convention", "Folders", "Components go in src/components."))["id"];
  // update changes only the members it is given: setting pinned keeps title and body, and the
  // later rewording keeps pinned true.
  EXPECT_EQ(memory.update(id, Json{{"pinned", true}})["pinned"], true);
  const Json reworded = memory.update(id, Json{{"title", "Where components go"}, {"body", "src/ui"}});
  EXPECT_EQ(reworded["title"], "Where components go");
  EXPECT_EQ(reworded["pinned"], true);

  memory.forget(id);
  EXPECT_TRUE(memory.list().empty());
  // The file stays, marked archived.
  ASSERT_TRUE(stored(id));
  EXPECT_EQ((*stored(id))["archived"], true);
  // Once forgotten, an item counts as missing: forgetting or updating it again gives 404, the same
  // as an id that never existed.
  EXPECT_EQ(status_of([&] { memory.forget(id); }), 404);
  EXPECT_EQ(status_of([&] { memory.update(id, Json{{"pinned", false}}); }), 404);
  EXPECT_EQ(status_of([&] { memory.update("m-0000000000000000", Json{{"pinned", false}}); }), 404);
}

TEST_F(Memory, BadItemsAreRefusedNamingTheMember) {
  MemoryStore memory = store();
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"title", "t"}, {"body", "b"}}, "kind"},
      {item("opinion", "t", "b"), "kind"},
      {Json{{"kind", 3}, {"title", "t"}, {"body", "b"}}, "kind"},
      {Json{{"kind", "fact"}, {"body", "b"}}, "title"},
      {item("fact", "   ", "b"), "title"},
      {item("fact", std::string(201, 'x'), "b"), "title"},
      {item("fact", "t", ""), "body"},
      {Json{{"kind", "fact"}, {"title", "t"}, {"body", 12}}, "body"},
      {Json{{"kind", "fact"}, {"title", "t"}, {"body", "b"}, {"pinned", "yes"}}, "pinned"},
      {Json{{"kind", "fact"}, {"title", "t"}, {"body", "b"}, {"provenance", "rumour"}}, "provenance"},
      {Json::array(), "object"},
  };
  // Each case must throw Error whose kind maps to HTTP 400, with a message naming the offending
  // member. A 201-character title is over the limit, an unknown kind or provenance is refused, and
  // a top-level array is refused as "object".
  for (const auto& [fields, member] : cases) {
    try {
      memory.add(fields);
      FAIL() << "accepted " << fields.dump();
    } catch (const Error& error) {
      EXPECT_EQ(http_status(error.kind()), 400);
      EXPECT_NE(std::string(error.what()).find(member), std::string::npos) << error.what();
    }
  }
  // No refused add may leave a trace, not even the memory folder itself.
  EXPECT_TRUE(memory.list().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "memory"));
}

TEST_F(Memory, WhatTheAgentLearnedWithAnOlderVersionIsStaleUntilTheUserEditsIt) {
  std::string learned;
  std::string said;
  {
    MemoryStore older = store("0.14.9");
    learned = older.add(
        Json{{"kind", "lesson"}, {"title", "Floors"}, {"body", "b"}, {"provenance", "learned"}})["id"];
    said = older.add(item("preference", "Dark", "b"))["id"];
  }
  // stale_of throws when the id is absent from list, so a vanished item fails the test instead of
  // reading as not stale.
  const auto stale_of = [](const MemoryStore& memory, const std::string& id) {
    for (const auto& listed : memory.list()) {
      if (listed["id"] == id) return listed["stale"].get<bool>();
    }
    throw std::logic_error("missing item");
  };
  EXPECT_FALSE(stale_of(store("0.14.2"), learned));  // a patch release does not count
  MemoryStore current = store("0.15.4");
  EXPECT_TRUE(stale_of(current, learned));
  EXPECT_FALSE(stale_of(current, said));
  // Pinning alone leaves the item stale; rewriting its body under the current version clears it.
  current.update(learned, Json{{"pinned", true}});
  EXPECT_TRUE(stale_of(current, learned));
  current.update(learned, Json{{"body", "checked again"}});
  EXPECT_FALSE(stale_of(current, learned));
}

TEST_F(Memory, ConsolidateMergesItemsThatSayTheSameThing) {
  MemoryStore memory = store();
  // Three preferences about tabs are worded differently and expected to merge into one. The fact
  // with identical words stays because its kind differs, and the dark-theme preference stays
  // because it is unrelated.
  const std::string tabs = memory.add(item("preference", "Use tabs", "Indent code with tabs."))["id"];
  now_ += std::chrono::minutes(1);
  const std::string tabs_again = memory.add(Json{{"kind", "preference"},
                                                 {"title", "use TABS!"},
                                                 {"body", "Tabs for indentation please"},
                                                 {"pinned", true},
                                                 {"evidence", "run 12"}})["id"];
  const std::string same_words = memory.add(item("preference", "Indent code with tabs", "Use tabs."))["id"];
  const std::string other_kind = memory.add(item("fact", "Use tabs", "Indent code with tabs."))["id"];
  const std::string unrelated =
      memory.add(item("preference", "Dark theme", "The user likes dark colours."))["id"];
  // Each of the two items merged away gets one recorded use, so the survivor's uses of 2 is 1 + 1
  // carried over.
  memory.record_use(tabs);
  memory.record_use(same_words);

  const MemoryStore::Tally tally = memory.consolidate();
  // superseded counts the items merged away (2), active the items left listed (3).
  EXPECT_EQ(tally.superseded, 2u);
  EXPECT_EQ(tally.active, 3u);
  std::vector<std::string> left;
  for (const auto& listed : memory.list()) left.push_back(listed["id"]);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected{tabs_again, other_kind, unrelated};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // The pinned one stays and takes over the uses of the others.
  EXPECT_EQ((*stored(tabs_again))["uses"], 2);
  // A merged-away item stays on disk, pointing at its survivor through supersededBy and marked
  // archived.
  EXPECT_EQ((*stored(tabs))["supersededBy"], tabs_again);
  EXPECT_EQ((*stored(same_words))["archived"], true);

  // A second pass merges nothing more, so consolidate settles after one run.
  const MemoryStore::Tally again = memory.consolidate();
  EXPECT_EQ(again.superseded, 0u);
  EXPECT_EQ(again.active, 3u);
}

// A file outside the memory folder looks like an item whose id climbs out with "..". Every id
// listed below must be refused with a 4xx: traversal, separators, empty, uppercase, 65 characters
// and a trailing newline. The snapshot taken before must then show no differences.
TEST_F(Memory, HostileItemIdsReachNoFile) {
  MemoryStore memory = store();
  memory.add(item("fact", "t", "b"));
  fs::create_directories(dir_.path() / "outside");
  std::ofstream(dir_.path() / "outside" / "x.json") << R"({"id": "../outside/x", "archived": false})";
  const auto before = testing::snapshot(dir_.path());
  for (const std::string& id :
       std::vector<std::string>{"../outside/x", "..", "a/b", "", "M-UPPER", std::string(65, 'a'), "m-1\n"}) {
    EXPECT_GE(status_of([&] { memory.forget(id); }), 400) << id;
    EXPECT_GE(status_of([&] { memory.update(id, Json{{"pinned", true}}); }), 400) << id;
  }
  EXPECT_EQ(testing::differences(before, testing::snapshot(dir_.path())), "");
}

TEST_F(Memory, ProjectItemsLiveInTheProjectsOwnFolder) {
  const fs::path project = dir_.path() / "project";
  fs::create_directories(project);
  // This constructor form takes no clock. Items go under kProjectMemoryFolder inside the given
  // root, which the check below finds at .tessary/memory, and carry scope "project".
  MemoryStore memory(project, std::string(kProjectMemoryFolder), "project", "0.15.4");
  const std::string id = memory.add(item("convention", "Scale", "One unit is one metre."))["id"];
  EXPECT_TRUE(fs::is_regular_file(project / ".tessary" / "memory" / (id + ".json")));
  EXPECT_EQ(memory.list().at(0)["scope"], "project");
}

}  // namespace
}  // namespace tessary::agent
