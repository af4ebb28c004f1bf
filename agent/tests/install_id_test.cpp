/*
 * Checks that load_or_create_install_id makes a lowercase version-4 UUID once per state folder,
 * stores it with a line end and reuses it. It must also replace a damaged file and give one id to
 * threads that start together.
 */
#include "service/install_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {

using testing::TempDir;

// Lowercase only, with version digit 4 and variant digit 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(InstallId, IsMadeOnceAndThenKept) {
  TempDir dir;
  const std::string first = load_or_create_install_id(dir.path());
  EXPECT_TRUE(std::regex_match(first, kUuid)) << first;
  EXPECT_EQ(load_or_create_install_id(dir.path()), first);
  EXPECT_EQ(read_file(dir.path() / kInstallIdFile), first + "\n");
}

TEST(InstallId, DiffersBetweenStateFolders) {
  TempDir a;
  TempDir b;
  EXPECT_NE(load_or_create_install_id(a.path()), load_or_create_install_id(b.path()));
}

TEST(InstallId, ReplacesADamagedFile) {
  // The last text is a well-formed id in capitals. kUuid refuses capitals, so that file counts as
  // damaged here too.
  for (const std::string damaged : {"", "not an id\n", "0123", "3F2504E0-4F89-41D3-9A0C-0305E82C3301\n"}) {
    TempDir dir;
    write_file_atomically(dir.path() / kInstallIdFile, damaged);
    const std::string id = load_or_create_install_id(dir.path());
    EXPECT_TRUE(std::regex_match(id, kUuid)) << "after \"" << damaged << "\": " << id;
    EXPECT_EQ(load_or_create_install_id(dir.path()), id);
  }
}

TEST(InstallId, ReadsAnIdWrittenWithoutALineEnd) {
  TempDir dir;
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  write_file_atomically(dir.path() / kInstallIdFile, id);
  EXPECT_EQ(load_or_create_install_id(dir.path()), id);
}

// Eight threads share one folder for twenty rounds. If two threads could each create and write an
// id, the set would hold two.
TEST(InstallId, StartsAtTheSameMomentAgreeOnOneId) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    std::vector<std::string> ids(8);
    std::vector<std::thread> starts;
    for (auto& id : ids) starts.emplace_back([&id, &dir] { id = load_or_create_install_id(dir.path()); });
    for (auto& start : starts) start.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace tessary::agent
