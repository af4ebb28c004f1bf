#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

using testing::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, WriteReplacesTheContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  write_file_atomically(file, "first");
  write_file_atomically(file, "second, longer");
  EXPECT_EQ(read_file(file), "second, longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, CreateKeepsAFileThatIsAlreadyThere) {
  TempDir dir;
  const auto file = dir.path() / "id";
  EXPECT_TRUE(create_file_atomically(file, "mine"));
  EXPECT_FALSE(create_file_atomically(file, "theirs"));
  EXPECT_EQ(read_file(file), "mine");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"id"});
}

TEST(AtomicFile, ReadingAMissingFileGivesNothing) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "absent"), std::nullopt);
}

TEST(AtomicFile, WritingIntoAMissingFolderFailsNamingTheFile) {
  TempDir dir;
  const auto file = dir.path() / "missing" / "state.json";
  try {
    write_file_atomically(file, "x");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("state.json"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tessary::agent
