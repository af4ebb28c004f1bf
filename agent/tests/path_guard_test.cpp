/*
 * Checks PathGuard and the path-text checks that keep file access inside a project folder. Path
 * text is tested on its own: the corpus from hostile_paths.hpp must be refused with 400, ordinary
 * names must pass split into segments, and check_name must refuse anything that is not one plain
 * name. The on-disk fixture builds a project holding links that point inside and outside it, plus
 * a sentinel folder beside it. The sentinel is snapshotted before each test and compared after it,
 * so a call that reached outside fails the test even if the call itself looked fine.
 */
#include "files/path_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "api_status.hpp"
#include "hostile_paths.hpp"
#include "http/api.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {
using testing::put;
using testing::status_of;

namespace fs = std::filesystem;
using testing::HostilePath;
using testing::TempDir;

class PathTextIsRefused : public ::testing::TestWithParam<HostilePath> {};

TEST_P(PathTextIsRefused, WithAnErrorThatSaysWhy) {
  try {
    check_project_path(GetParam().text);
    FAIL() << "accepted " << GetParam().name;
  } catch (const Error& error) {
    // Every refusal is a client error with a non-empty message, so the caller can be told why.
    EXPECT_EQ(http_status(error.kind()), 400);
    EXPECT_FALSE(std::string(error.what()).empty());
  }
}

// Each corpus item becomes its own test, named after the item.
INSTANTIATE_TEST_SUITE_P(Corpus, PathTextIsRefused, ::testing::ValuesIn(testing::hostile_path_texts()),
                         [](const auto& info) { return info.param.name; });

TEST(PathText, OrdinaryPathsPassWithTheirSegments) {
  using Segments = std::vector<std::string>;
  // Dots inside a name, percent signs, spaces, non-ASCII letters and colons are ordinary text.
  // Percent sequences stay undecoded, and only slashes split segments.
  const std::vector<std::pair<std::string, Segments>> cases{
      {"src/App.jsx", {"src", "App.jsx"}},
      {".gitignore", {".gitignore"}},
      {".env.local", {".env.local"}},
      {"a..b/c", {"a..b", "c"}},
      {"100%.txt", {"100%.txt"}},
      {"a%20b.txt", {"a%20b.txt"}},
      {"my scene/Über файл.js", {"my scene", "Über файл.js"}},
      {"public/models/tree (1).glb", {"public", "models", "tree (1).glb"}},
      {"x:y/z", {"x:y", "z"}},
      {"git/.gitkeep", {"git", ".gitkeep"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(check_project_path(text), expected) << text;
  // 63 repetitions of a/ plus x give 64 segments, and a single 255-character name is one segment;
  // both must pass.
  EXPECT_EQ(check_project_path(testing::repeated("a/", 63) + "x").size(), 64u);
  EXPECT_EQ(check_project_path(std::string(255, 'n')).size(), 1u);
}

TEST(PathText, NamesRefuseSlashesAndSayWhatTheyAre) {
  EXPECT_NO_THROW(check_name("20250304-102030-123-9f3a", "capture name"));
  for (const std::string& name :
       std::vector<std::string>{"a/b", "..", ".", "", "a\\b", std::string("a\0b", 3), "%2e%2e"}) {
    try {
      check_name(name, "capture name");
      FAIL() << "accepted " << name;
    } catch (const Error& error) {
      EXPECT_EQ(http_status(error.kind()), 400);
      EXPECT_NE(std::string(error.what()).find("capture name"), std::string::npos) << error.what();
    }
  }
}

// A project folder with a sentinel folder beside it, and links that try to reach the sentinel.
class PathGuardOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "project";
    sentinel_ = dir_.path() / "sentinel";
    put(project_ / "src" / "App.jsx", "app");
    put(sentinel_ / "secret.txt", "secret");
    // These links all leave the project: relative folder and file links, a dangling one whose
    // target does not exist, absolute ones, and a two-step chain whose second step goes through
    // src/.. to link_out.
    fs::create_directory_symlink("../sentinel", project_ / "link_out");
    fs::create_symlink("../sentinel/secret.txt", project_ / "link_file");
    fs::create_symlink("../sentinel/new.txt", project_ / "dangling_out");
    fs::create_directory_symlink(sentinel_, project_ / "absolute_out");
    fs::create_symlink(sentinel_ / "secret.txt", project_ / "absolute_file");
    fs::create_symlink("chain_b", project_ / "chain_a");
    fs::create_symlink("src/../link_out", project_ / "chain_b");
    // loop_a and loop_b point at each other, so resolving either one has no end.
    fs::create_symlink("loop_b", project_ / "loop_a");
    fs::create_symlink("loop_a", project_ / "loop_b");
    // inner and absolute_inner stay inside the project and must be followed. hard_link shares its
    // file with the sentinel's secret.txt, and no link check can see that.
    fs::create_directory_symlink("src", project_ / "inner");
    fs::create_symlink(project_ / "src" / "App.jsx", project_ / "absolute_inner");
    fs::create_hard_link(sentinel_ / "secret.txt", project_ / "hard_link");
    // The snapshot is taken last, after the links exist, so the comparison in TearDown only sees
    // changes made by the test body.
    before_ = testing::snapshot(sentinel_);
  }

  void TearDown() override {
    // This runs after every test body. An empty difference means nothing in the sentinel was
    // written, removed or added.
    EXPECT_EQ(testing::differences(before_, testing::snapshot(sentinel_)), "")
        << "the sentinel folder changed";
  }

  TempDir dir_;
  fs::path project_;
  fs::path sentinel_;
  testing::Snapshot before_;
};

TEST_F(PathGuardOnDisk, LinksOutOfTheProjectAreRefusedForEveryAccess) {
  const PathGuard guard(project_);
  for (const std::string path :
       {"link_out/secret.txt", "link_out/new.txt", "link_out", "link_file", "dangling_out",
        "absolute_out/secret.txt", "absolute_out/new.txt", "absolute_file", "chain_a/secret.txt",
        "chain_a/new.txt", "src/../link_file"}) {
    SCOPED_TRACE(path);
    // Only src/../link_file has .. in its text, so it is refused as malformed (400) before
    // anything is resolved. chain_a also passes through .., but inside a link target, so it is
    // refused as leaving the project (403). Every access is tried, including making or writing
    // below the path.
    const bool lexical = path.find("..") != std::string::npos;
    const int refused = lexical ? 400 : 403;
    EXPECT_EQ(status_of([&] { guard.open_file(path); }), refused);
    EXPECT_EQ(status_of([&] { guard.existing(path); }), refused);
    EXPECT_EQ(status_of([&] { guard.write_file(path, "overwritten"); }), refused);
    EXPECT_EQ(status_of([&] { guard.make_folder(path + "/more"); }), refused);
    EXPECT_EQ(status_of([&] { guard.write_file(path + "/deeper/file.txt", "x"); }), refused);
  }
}

TEST_F(PathGuardOnDisk, ALoopOfLinksIsRefusedInsteadOfFollowedForever) {
  const PathGuard guard(project_);
  // The loop is refused with the same 403 as other unreachable links.
  EXPECT_EQ(status_of([&] { guard.open_file("loop_a"); }), 403);
  EXPECT_EQ(status_of([&] { guard.write_file("loop_a/x.txt", "x"); }), 403);
}

TEST_F(PathGuardOnDisk, LinksThatStayInsideAreFollowed) {
  const PathGuard guard(project_);
  // existing returns the resolved canonical path, here src/App.jsx reached through inner.
  // absolute_inner reads as 3 bytes, the length of "app".
  EXPECT_EQ(guard.existing("inner/App.jsx"), fs::canonical(project_ / "src" / "App.jsx"));
  EXPECT_EQ(guard.open_file("absolute_inner").size, 3);
  guard.write_file("inner/New.jsx", "new");
  EXPECT_EQ(read_file(project_ / "src" / "New.jsx"), "new");
  // Writing through inner creates the file in src and leaves inner a link.
  EXPECT_TRUE(fs::is_symlink(project_ / "inner"));
}

TEST_F(PathGuardOnDisk, WritingAHardLinkReplacesItAndLeavesTheOtherNameAlone) {
  const PathGuard guard(project_);
  // Reading through the hard link gets the shared 6-byte file. The write puts a new file under the
  // name instead of writing into the shared one, and TearDown shows the sentinel copy still holds
  // "secret".
  EXPECT_EQ(guard.open_file("hard_link").size, 6);
  guard.write_file("hard_link", "mine now");
  EXPECT_EQ(read_file(project_ / "hard_link"), "mine now");
}

TEST_F(PathGuardOnDisk, RemovingALinkRemovesOnlyTheLink) {
  const PathGuard guard(project_);
  // remove deletes the link entries themselves and leaves the sentinel behind them as it is. A
  // path that does not exist gives false rather than an error.
  EXPECT_TRUE(guard.remove("link_out"));
  EXPECT_TRUE(guard.remove("link_file"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_ / "link_out")));
  EXPECT_FALSE(guard.remove("nothing/here"));
}

TEST_F(PathGuardOnDisk, WriteMakesFoldersAndReplacesWithoutLeavingTemporaryFiles) {
  const PathGuard guard(project_);
  guard.write_file("a/b/c.txt", "one");
  guard.write_file("a/b/c.txt", "two");
  EXPECT_EQ(read_file(project_ / "a" / "b" / "c.txt"), "two");
  // Counting entries after two writes shows the replacement left only c.txt, with no temporary
  // file beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project_ / "a" / "b")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(PathGuardOnDisk, AFileKeepsItsPermissionsWhenRewritten) {
  const PathGuard guard(project_);
  put(project_ / "run.sh", "#!/bin/sh\n");
  // Mode 0750 is set after put and must survive the rewrite, even though writes replace the file
  // under its name.
  fs::permissions(project_ / "run.sh", fs::perms(0750));
  guard.write_file("run.sh", "#!/bin/sh\necho hi\n");
  EXPECT_EQ(fs::status(project_ / "run.sh").permissions() & fs::perms::mask, fs::perms(0750));
}

TEST_F(PathGuardOnDisk, FilesAndFoldersInTheWrongPlaceAreConflicts) {
  const PathGuard guard(project_);
  // A file where a folder is expected, or a folder where a file is expected, is a conflict (409).
  // A missing file is 404, and App.jsx stays unchanged by the refused write below it.
  EXPECT_EQ(status_of([&] { guard.write_file("src", "x"); }), 409);
  EXPECT_EQ(status_of([&] { guard.open_file("src"); }), 409);
  EXPECT_EQ(status_of([&] { guard.write_file("src/App.jsx/inner.txt", "x"); }), 409);
  EXPECT_EQ(status_of([&] { guard.open_file("src/missing.jsx"); }), 404);
  EXPECT_EQ(read_file(project_ / "src" / "App.jsx"), "app");
}

TEST_F(PathGuardOnDisk, AFifoIsRefusedWithoutWaitingForAWriter) {
  const PathGuard guard(project_);
  // Opening a FIFO for reading blocks until a writer appears, so the guard must refuse it by its
  // type. A hang here would mean the guard opened it first.
  ASSERT_EQ(::mkfifo((project_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(status_of([&] { guard.open_file("pipe"); }), 400);
  EXPECT_EQ(status_of([&] { guard.write_file("pipe", "x"); }), 400);
}

// The version store is out of reach by its name, and also through links: a written .git/config could
// name a program that git runs on its next status.
TEST_F(PathGuardOnDisk, LinksIntoTheVersionStoreAreRefused) {
  // Each link reaches .git a different way: directly, spelled in capitals, by absolute path,
  // through src/.., as a link to the config file, and through a chain of links. Writing, reading
  // and making folders are all refused with 400, and the write's message names .git.
  put(project_ / ".git" / "config", "[core]\n");
  fs::create_directory_symlink(".git", project_ / "store");
  fs::create_directory_symlink(".GIT", project_ / "store_upper");
  fs::create_directory_symlink(project_ / ".git", project_ / "store_absolute");
  fs::create_directory_symlink("src/../.git", project_ / "store_around");
  fs::create_symlink(".git/config", project_ / "config_link");
  fs::create_directory_symlink("store", project_ / "store_chain");
  const PathGuard guard(project_);
  for (const std::string path :
       {"store/config", "store_upper/config", "store_absolute/config", "store_around/config", "config_link",
        "store_chain/config", "store/hooks/pre-commit", "store"}) {
    SCOPED_TRACE(path);
    std::string message;
    EXPECT_EQ(status_of([&] { guard.write_file(path, "[core]\n\tfsmonitor = touch pwned\n"); }, &message),
              400);
    EXPECT_NE(message.find(".git"), std::string::npos) << message;
    EXPECT_EQ(status_of([&] { guard.open_file(path); }), 400);
    EXPECT_EQ(status_of([&] { guard.make_folder(path + "/more"); }), 400);
  }
  // The config keeps its original text, and no hooks folder was made by the refused make_folder
  // calls.
  EXPECT_EQ(read_file(project_ / ".git" / "config"), "[core]\n");
  EXPECT_FALSE(fs::exists(project_ / ".git" / "hooks"));
}

TEST_F(PathGuardOnDisk, ALinkToAVersionStoreNotMadeYetIsRefusedToo) {
  // The link points at .git before it exists. The write must be refused without creating .git on
  // the way.
  fs::create_directory_symlink(".git", project_ / "future_store");
  const PathGuard guard(project_);
  EXPECT_EQ(status_of([&] { guard.write_file("future_store/config", "x"); }), 400);
  EXPECT_FALSE(fs::exists(project_ / ".git"));
}

// Another program swaps a folder on the way for a link (to a file, then back) while the guard walks it:
// whichever step notices, the caller gets a conflict to retry, never a failure of the service.
TEST_F(PathGuardOnDisk, ALostSwapRaceIsAConflict) {
  // RENAME_EXCHANGE swaps the two names in one step, so swapped is by turns the real folder and a
  // link to plain.txt while the guard walks through it.
  put(project_ / "swapped" / "file.txt", "in the folder");
  put(project_ / "plain.txt", "a file");
  fs::create_symlink("plain.txt", project_ / "swap_link");
  const PathGuard guard(project_);
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!done) {
      ::renameat2(AT_FDCWD, (project_ / "swapped").c_str(), AT_FDCWD, (project_ / "swap_link").c_str(),
                  RENAME_EXCHANGE);
      ++swaps;
    }
  });
  std::map<int, int> statuses;
  std::vector<std::string> failures;
  // This runs 3000 rounds of four actions. status_of gives 0 for a normal return, and any
  // exception it lets through is collected as a failure.
  for (int i = 0; i < 3000; ++i) {
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { guard.open_file("swapped/file.txt"); },
             [&] { guard.write_file("swapped/file.txt", "rewritten"); },
             [&] { guard.make_folder("swapped/more"); },
             [&] { guard.existing("swapped/file.txt"); },
         }) {
      try {
        ++statuses[status_of(action)];
      } catch (const std::exception& error) {
        failures.push_back(error.what());
      }
    }
  }
  done = true;
  swapper.join();
  // A positive swap count shows the race actually ran. Every call must then have succeeded or
  // reported 409, and plain.txt, reachable only through the link, must never have been written.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 0 || status == 409) << status << " × " << count;
  }
  EXPECT_EQ(read_file(project_ / "plain.txt"), "a file");
}

TEST_F(PathGuardOnDisk, RemovingAFolderStaysInsideIt) {
  put(project_ / "gone" / "deep" / "file.txt", "x");
  // Links deep inside the folder and at its top point at the sentinel. Removing the folder must
  // delete the links, and TearDown shows their targets survive.
  fs::create_directory_symlink("../../sentinel", project_ / "gone" / "deep" / "out");
  fs::create_symlink(sentinel_ / "secret.txt", project_ / "gone" / "secret_link");
  const PathGuard guard(project_);
  EXPECT_TRUE(guard.remove("gone"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(project_ / "gone")));
}

}  // namespace
}  // namespace tessary::agent
