/*
 * Runs the project history functions against real folders. Versions are recorded from the files on
 * disk, read back newest first, compared with the current files or with their parent, and restored
 * onto the folder, where a restore is itself recorded. Each test starts from an empty project
 * inside a fresh temporary directory, with git configuration sent to a folder of its own, so the
 * history begins empty. Some tests also check which thrown Error kinds map to which HTTP statuses.
 */
#include "files/history.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "git_config.hpp"
#include "http/api.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Fixture giving each test its own empty project folder, plus helpers that write and read files
// relative to it.
class History : public ::testing::Test {
 protected:
  // The gitconfig folder is created before it is handed to keep_git_away_from_home, and all of
  // this runs before any test records a version.
  void SetUp() override {
    fs::create_directories(dir_.path() / "gitconfig");
    testing::keep_git_away_from_home(dir_.path() / "gitconfig");
    project_ = dir_.path() / "project";
    fs::create_directories(project_);
  }

  // Creates missing parent folders first, so a nested path like node_modules/three/index.js can be
  // written in one call; binary mode keeps the bytes unchanged.
  void put(const std::string& path, const std::string& content) {
    fs::create_directories((project_ / path).parent_path());
    std::ofstream(project_ / path, std::ios::binary) << content;
  }
  std::optional<std::string> content(const std::string& path) { return read_file(project_ / path); }

  // Flattens each change into "kind path" and sorts, so expectations do not depend on the order
  // changes come back in: changed src/App.jsx and added src/Cube.jsx become "added src/Cube.jsx",
  // "changed src/App.jsx".
  static std::vector<std::string> paths_of(const std::vector<VersionChange>& changes) {
    std::vector<std::string> paths;
    for (const auto& change : changes) paths.push_back(change.kind + " " + change.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  TempDir dir_;
  fs::path project_;
};

// Changes are told against the given version, not the newest one. Midway is recorded in between,
// yet App.jsx still counts as changed and Sphere.jsx as added. An empty version compares against
// nothing, so every kept file is listed as added; notes.txt is absent because it was removed.
TEST_F(History, TellsWhatChangedSinceAVersionWithoutRecordingIt) {
  put("src/App.jsx", "one");
  put("notes.txt", "notes");
  const auto first = record_version(project_, "Start", "");
  ASSERT_TRUE(first);
  put("src/App.jsx", "two");
  fs::remove(project_ / "notes.txt");
  put("src/Cube.jsx", "cube");
  put("node_modules/three/index.js", "left out");
  // A version recorded since does not move what the changes are told against.
  ASSERT_TRUE(record_version(project_, "Midway", ""));
  put("src/Sphere.jsx", "sphere");

  EXPECT_EQ(paths_of(changes_since(project_, *first)),
            (std::vector<std::string>{"added src/Cube.jsx", "added src/Sphere.jsx", "changed src/App.jsx",
                                      "removed notes.txt"}));
  EXPECT_EQ(list_versions(project_, kDefaultHistoryLimit).size(), 2u);
  EXPECT_EQ(paths_of(changes_since(project_, "")),
            (std::vector<std::string>{"added src/App.jsx", "added src/Cube.jsx", "added src/Sphere.jsx"}));
  // A well-formed sha that names no version throws.
  EXPECT_THROW(changes_since(project_, "0000000"), Error);
}

TEST_F(History, RecordsVersionsOnlyWhenFilesChangedAndListsThemNewestFirst) {
  put("src/App.jsx", "one");
  put("index.html", "<html>");
  const auto first = record_version(project_, "Make the scene", "");
  ASSERT_TRUE(first);
  // With no file changed since the last version, nothing is recorded and nullopt comes back.
  EXPECT_EQ(record_version(project_, "Nothing new", "codex"), std::nullopt);

  put("src/App.jsx", "two");
  fs::remove(project_ / "index.html");
  put("src/Cube.jsx", "cube");
  const auto second = record_version(project_, "Add a cube\n\nand more words", "codex");
  ASSERT_TRUE(second);

  const auto versions = list_versions(project_, kDefaultHistoryLimit);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].sha, *second);
  EXPECT_EQ(versions[0].message, "Add a cube\n\nand more words");
  EXPECT_EQ(versions[0].engine, "codex");
  // files counts changed paths, not files held: the second version holds two files but touches
  // three (Cube added, App changed, index.html removed); the first touches two.
  EXPECT_EQ(versions[0].files, 3u);
  EXPECT_EQ(versions[1].sha, *first);
  EXPECT_EQ(versions[1].engine, std::nullopt);
  EXPECT_EQ(versions[1].files, 2u);
  // The recorded time is a UTC timestamp to the second, in the form year-month-dayThh:mm:ssZ.
  EXPECT_TRUE(std::regex_match(versions[0].at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << versions[0].at;
  // The limit caps how many versions are listed.
  EXPECT_EQ(list_versions(project_, 1).size(), 1u);

  EXPECT_EQ(paths_of(version_changes(project_, *second)),
            (std::vector<std::string>{"added src/Cube.jsx", "changed src/App.jsx", "removed index.html"}));
  // A 7-character prefix of the sha names the same version.
  EXPECT_EQ(paths_of(version_changes(project_, second->substr(0, 7))).size(), 3u);
  EXPECT_EQ(paths_of(version_changes(project_, *first)),
            (std::vector<std::string>{"added index.html", "added src/App.jsx"}));
}

// node_modules is left out at any depth (src/node_modules/x.js is gone), while Library is left out
// only at the project root, so src/Library/Shelf.jsx is kept.
TEST_F(History, LeftOutFoldersNeverEnterAVersion) {
  put("src/App.jsx", "app");
  put("node_modules/three/index.js", "lib");
  put("src/node_modules/x.js", "lib");
  put("dist/index.js", "built");
  put("build/out.js", "built");
  put(".tessary/memory/m-1.json", "{}");
  put(".tessary/captures/a.jpg", "jpg");
  put("Library/cache.bin", "unity cache");
  put("src/Library/Shelf.jsx", "a component that happens to be called Library");
  const auto first = record_version(project_, "First", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(paths_of(version_changes(project_, *first)),
            (std::vector<std::string>{"added src/App.jsx", "added src/Library/Shelf.jsx"}));
  put("node_modules/three/index.js", "lib 2");
  put(".tessary/memory/m-2.json", "{}");
  // Changes that lie only inside left-out folders count as no change, so no version is made.
  EXPECT_EQ(record_version(project_, "Only left-out changes", ""), std::nullopt);
}

// A commit made straight through libgit2, with a .tessary file in its tree, gives a history from
// before the exclusions. The next recorded version must keep that file rather than report it
// removed.
TEST_F(History, FilesOfLeftOutFoldersThatTheFirstVersionHeldStayInTheVersions) {
  // A first version made before the service's exclusions were in place, as a template's may be.
  put(".tessary/skills/splats/SKILL.md", "# Splats");
  put("src/App.jsx", "one");
  {
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_init(&repo, project_.c_str(), 0), 0);
    git_index* index = nullptr;
    ASSERT_EQ(git_repository_index(&index, repo), 0);
    git_index_add_bypath(index, ".tessary/skills/splats/SKILL.md");
    git_index_add_bypath(index, "src/App.jsx");
    git_index_write(index);
    git_oid tree_id;
    git_index_write_tree(&tree_id, index);
    git_tree* tree = nullptr;
    git_tree_lookup(&tree, repo, &tree_id);
    git_signature* signature = nullptr;
    git_signature_now(&signature, "Template", "template@localhost");
    git_oid commit_id;
    ASSERT_EQ(git_commit_create(&commit_id, repo, "HEAD", signature, signature, nullptr,
                                "From the template\n", tree, 0, nullptr),
              0);
    git_signature_free(signature);
    git_tree_free(tree);
    git_index_free(index);
    git_repository_free(repo);
  }
  put("src/App.jsx", "two");
  const auto second = record_version(project_, "Second", "");
  ASSERT_TRUE(second);
  // Only App.jsx is listed; the .tessary file held by the first version is not reported as
  // removed.
  EXPECT_EQ(paths_of(version_changes(project_, *second)), std::vector<std::string>{"changed src/App.jsx"});
}

// A restore reverts the kept files, bringing Old.jsx back and deleting New.jsx. It leaves left-out
// folders untouched and is recorded as a third version whose message names the restored one by its
// 7-character sha.
TEST_F(History, RestoreBringsTheFilesBackAndRecordsItAsANewVersion) {
  put("src/App.jsx", "one");
  put("src/Old.jsx", "old");
  const auto first = record_version(project_, "First", "");
  put("src/App.jsx", "two");
  fs::remove(project_ / "src/Old.jsx");
  put("src/New.jsx", "new");
  ASSERT_TRUE(record_version(project_, "Second", "codex"));
  put("node_modules/kept.js", "installed");
  put(".tessary/captures/kept.jpg", "picture");

  const RestoreOutcome outcome = restore_version(project_, *first);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(content("src/App.jsx"), "one");
  EXPECT_EQ(content("src/Old.jsx"), "old");
  EXPECT_FALSE(fs::exists(project_ / "src/New.jsx"));
  EXPECT_EQ(content("node_modules/kept.js"), "installed");
  EXPECT_EQ(content(".tessary/captures/kept.jpg"), "picture");

  const auto versions = list_versions(project_, 10);
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].sha, outcome.sha);
  EXPECT_EQ(versions[0].message, "Restore " + first->substr(0, 7) + ": First");
  EXPECT_EQ(paths_of(version_changes(project_, outcome.sha)),
            (std::vector<std::string>{"added src/Old.jsx", "changed src/App.jsx", "removed src/New.jsx"}));
}

// Unrecorded edits are saved as their own version before the restore, so the list grows to four:
// the restore, the saved edits, Second, First.
TEST_F(History, RestoreKeepsEditsMadeSinceTheNewestVersionInTheHistory) {
  put("a.txt", "one");
  const auto first = record_version(project_, "First", "");
  put("a.txt", "two");
  record_version(project_, "Second", "");
  put("a.txt", "edited by hand");
  put("notes.txt", "a new file");

  const RestoreOutcome outcome = restore_version(project_, *first);
  ASSERT_TRUE(outcome.changed);
  EXPECT_EQ(content("a.txt"), "one");
  EXPECT_FALSE(fs::exists(project_ / "notes.txt"));
  const auto versions = list_versions(project_, 10);
  ASSERT_EQ(versions.size(), 4u);
  EXPECT_EQ(versions[1].message, "Changes before restoring " + first->substr(0, 7));
  // ...so the edits can be had back.
  EXPECT_TRUE(restore_version(project_, versions[1].sha).changed);
  EXPECT_EQ(content("a.txt"), "edited by hand");
  EXPECT_EQ(content("notes.txt"), "a new file");
}

// When the files already match the version, nothing is written: changed is false, sha is empty and
// no version is added.
TEST_F(History, RestoringWhatTheFilesAlreadyAreChangesNothing) {
  put("a.txt", "one");
  const auto first = record_version(project_, "First", "");
  const RestoreOutcome outcome = restore_version(project_, *first);
  EXPECT_FALSE(outcome.changed);
  EXPECT_TRUE(outcome.sha.empty());
  EXPECT_EQ(list_versions(project_, 10).size(), 1u);
}

TEST_F(History, UnknownAndMalformedVersionsAreRefused) {
  // Returns 0 when no Error is thrown, so a call that wrongly succeeds fails the status checks.
  const auto status_of = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const Error& error) {
      return http_status(error.kind());
    }
    return 0;
  };
  EXPECT_TRUE(list_versions(project_, 10).empty());
  // Before any version exists, a well-formed sha is a 404, not a 400.
  EXPECT_EQ(status_of([&] { version_changes(project_, "abcdef1"); }), 404);
  put("a.txt", "one");
  record_version(project_, "First", "");
  // Anything that is not a hex sha of acceptable length is a 400, including refs like HEAD or main
  // and a path climbing out. "abc" is too short and 41 characters too long, while 7 and 40 hex
  // characters pass the format check and reach a 404.
  for (const std::string& text :
       std::vector<std::string>{"zzzzzzz", "abc", "", "../../HEAD", "HEAD", "main", std::string(41, 'a')}) {
    EXPECT_EQ(status_of([&] { version_changes(project_, text); }), 400) << text;
    EXPECT_EQ(status_of([&] { restore_version(project_, text); }), 400) << text;
  }
  EXPECT_EQ(status_of([&] { version_changes(project_, "0000000"); }), 404);
  EXPECT_EQ(status_of([&] { restore_version(project_, "0000000000000000000000000000000000000000"); }), 404);
}

// Setting core.worktree to another folder puts the repository's files elsewhere. Restore and list
// both throw, and the snapshots show that folder untouched.
TEST_F(History, AHistoryWhoseFilesLieElsewhereIsLeftAlone) {
  put("a.txt", "one");
  const auto first = record_version(project_, "First", "");
  put("a.txt", "two");
  record_version(project_, "Second", "");
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(project_ / ".git" / "config", std::ios::app)
      << "[core]\n\tworktree = " << elsewhere.string() << "\n";
  const auto before = testing::snapshot(elsewhere);
  EXPECT_THROW(restore_version(project_, *first), Error);
  EXPECT_THROW(list_versions(project_, 10), Error);
  EXPECT_EQ(testing::differences(before, testing::snapshot(elsewhere)), "");
}

// The engine rides as a trailing "Tessary-Engine:" line. It is split off only when it stands on a
// line of its own, so a mention mid-line stays in the message, and trailing newlines are dropped.
TEST(HistoryMessages, TheEngineLineIsSplitOffAndPutBack) {
  struct Case {
    std::string stored;
    std::string message;
    std::optional<std::string> engine;
  };
  const std::vector<Case> cases{
      {"Add a cube\n", "Add a cube", std::nullopt},
      {"Add a cube\n\nTessary-Engine: codex\n", "Add a cube", "codex"},
      {"Title\n\nBody line\n\nTessary-Engine: claude code", "Title\n\nBody line", "claude code"},
      {"Tessary-Engine: codex\n", "", "codex"},
      {"Mentions Tessary-Engine: inside\n", "Mentions Tessary-Engine: inside", std::nullopt},
  };
  for (const auto& c : cases) {
    const SplitMessage split = split_engine_line(c.stored);
    EXPECT_EQ(split.message, c.message) << c.stored;
    EXPECT_EQ(split.engine, c.engine) << c.stored;
  }
  // A newline in the engine name becomes a space, so it cannot add a line of its own; an empty
  // message is stored as "Changes".
  const SplitMessage round = split_engine_line(with_engine_line("Fix the floor", "codex\nsneaky: line"));
  EXPECT_EQ(round.message, "Fix the floor");
  EXPECT_EQ(round.engine, "codex sneaky: line");
  EXPECT_EQ(split_engine_line(with_engine_line("", "")).message, "Changes");
}

}  // namespace
}  // namespace tessary::agent
