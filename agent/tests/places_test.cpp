/*
 * Checks moving a projects folder to a new place, reading a typed folder choice, and keeping that
 * choice. move_projects moves each entry of the old folder whole, refuses bad targets before
 * moving anything, and undoes earlier moves when one fails. Its per-entry step can be swapped for
 * a test EntryMover. read_folder_choice turns typed text into a full path, and PlacesSetting keeps
 * the choice in a file and lets an environment path override it.
 */
#include "projects/places.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "api_status.hpp"
#include "temp_dir.hpp"

namespace tessary::agent {
namespace {
using testing::status_of;

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A projects folder with two projects and the run history beside them.
void fill(const fs::path& root) {
  // This makes three top-level entries: Scene with a file and a relative link inside, Other one
  // holding only a hidden .tessary folder, and .runs. Tests count these three names.
  fs::create_directories(root / "Scene" / "src");
  std::ofstream(root / "Scene" / "src" / "App.jsx") << "scene";
  fs::create_directories(root / "Other one" / ".tessary");
  std::ofstream(root / "Other one" / ".tessary" / "project.json") << "{}";
  fs::create_symlink("src/App.jsx", root / "Scene" / "link");
  fs::create_directories(root / ".runs");
  std::ofstream(root / ".runs" / "r1.json") << "run";
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // The error_code overload makes a missing folder read as empty instead of throwing.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(MoveProjects, MovesEveryProjectAndTheRunHistoryWhole) {
  TempDir dir;
  const auto from = dir.path() / "old";
  const auto to = dir.path() / "new" / "place";
  fill(from);
  // The target's parent, new, does not exist yet, so the move must create it. The link must arrive
  // as a link, not as a copy of App.jsx.
  move_projects(from, to);
  EXPECT_EQ(names_in(to), (std::set<std::string>{"Scene", "Other one", ".runs"}));
  EXPECT_TRUE(names_in(from).empty());
  EXPECT_EQ(read_text(to / "Scene" / "src" / "App.jsx"), "scene");
  EXPECT_TRUE(fs::is_symlink(to / "Scene" / "link"));
  EXPECT_EQ(read_text(to / ".runs" / "r1.json"), "run");
}

TEST(MoveProjects, IntoAnEmptyFolderThatExists) {
  TempDir dir;
  fill(dir.path() / "old");
  fs::create_directories(dir.path() / "empty");
  move_projects(dir.path() / "old", dir.path() / "empty");
  EXPECT_EQ(names_in(dir.path() / "empty").size(), 3u);
}

TEST(MoveProjects, RefusesATargetThatIsNotNewOrEmptyAndMovesNothing) {
  TempDir dir;
  const auto from = dir.path() / "old";
  fill(from);
  fs::create_directories(dir.path() / "busy");
  std::ofstream(dir.path() / "busy" / "notes.txt") << "mine";
  std::ofstream(dir.path() / "file") << "x";
  std::string message;
  // A folder with content gives 409 with "not empty" in the message. A plain file, a target inside
  // a project and a new folder inside the source each give 400. Nothing moves, and from/new is not
  // left behind.
  EXPECT_EQ(status_of([&] { move_projects(from, dir.path() / "busy"); }, &message), 409);
  EXPECT_NE(message.find("not empty"), std::string::npos) << message;
  EXPECT_EQ(status_of([&] { move_projects(from, dir.path() / "file"); }), 400);
  EXPECT_EQ(status_of([&] { move_projects(from, from / "Scene" / "inside"); }), 400);
  EXPECT_EQ(status_of([&] { move_projects(from, from / "new"); }), 400);
  EXPECT_EQ(names_in(from).size(), 3u);
  EXPECT_FALSE(fs::exists(from / "new"));
}

TEST(MoveProjects, PutsEverythingBackWhenOneProjectCannotMove) {
  TempDir dir;
  const auto from = dir.path() / "old";
  const auto to = dir.path() / "new";
  fill(from);
  int moves = 0;
  // This replaces the per-entry move, and its second call throws after one entry has already moved
  // whole. move_projects must then put that entry back; directory order decides which entry it is,
  // and the checks hold for any of them.
  const EntryMover second_fails = [&](const fs::path& entry, const fs::path& target) {
    if (++moves == 2) throw std::runtime_error("disk full");
    move_entry_whole(entry, target);
  };
  std::string message;
  // The failure becomes a 500 whose message carries the cause and says nothing was moved.
  EXPECT_EQ(status_of([&] { move_projects(from, to, second_fails); }, &message), 500);
  EXPECT_NE(message.find("disk full"), std::string::npos) << message;
  EXPECT_NE(message.find("Nothing was moved"), std::string::npos) << message;
  EXPECT_EQ(names_in(from), (std::set<std::string>{"Scene", "Other one", ".runs"}));
  EXPECT_TRUE(names_in(to).empty());
}

TEST(MoveProjects, ANewFolderOnTheSameFolderOrAMissingOneMovesNothing) {
  TempDir dir;
  fill(dir.path() / "old");
  // Moving a folder onto itself changes nothing, and a missing source moves nothing yet still
  // creates the target.
  move_projects(dir.path() / "old", dir.path() / "old");
  EXPECT_EQ(names_in(dir.path() / "old").size(), 3u);
  move_projects(dir.path() / "missing", dir.path() / "new");
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
}

TEST(MoveEntryWhole, CrossesFileSystems) {
  TempDir dir;
  struct stat here {};
  struct stat shm {};
  // This runs only when /dev/shm is on a different device from the temporary folder, because a
  // rename cannot cross devices and the move must copy instead.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm to move across";
  }
  fill(dir.path() / "old");
  // The process id keeps concurrent test runs from sharing one target folder under /dev/shm.
  const fs::path target_root = fs::path("/dev/shm") / ("tessary-move-test-" + std::to_string(::getpid()));
  fs::create_directories(target_root);
  move_entry_whole(dir.path() / "old" / "Scene", target_root / "Scene");
  EXPECT_FALSE(fs::exists(dir.path() / "old" / "Scene"));
  EXPECT_EQ(read_text(target_root / "Scene" / "src" / "App.jsx"), "scene");
  EXPECT_TRUE(fs::is_symlink(target_root / "Scene" / "link"));
  // Nothing half-made stays behind beside it.
  EXPECT_EQ(names_in(target_root), (std::set<std::string>{"Scene"}));
  fs::remove_all(target_root);
}

TEST(MoveEntryWhole, NeverReplacesWhatIsAtTheTarget) {
  TempDir dir;
  fill(dir.path() / "old");
  fs::create_directories(dir.path() / "new" / "Scene");
  // An existing target makes the move throw filesystem_error, and the source stays untouched.
  EXPECT_THROW(move_entry_whole(dir.path() / "old" / "Scene", dir.path() / "new" / "Scene"),
               fs::filesystem_error);
  EXPECT_TRUE(fs::exists(dir.path() / "old" / "Scene" / "src" / "App.jsx"));
}

TEST(FolderChoice, TakesFullPathsAndTheHomeFolder) {
  const fs::path home = "/home/ann";
  // Full paths are normalised, dropping a trailing slash and resolving . and .., and ~ expands to
  // the given home. Empty, relative, root and ~name forms give 400.
  EXPECT_EQ(read_folder_choice("/data/projects", home), fs::path("/data/projects"));
  EXPECT_EQ(read_folder_choice("/data/projects/", home), fs::path("/data/projects"));
  EXPECT_EQ(read_folder_choice("/data/./x/../projects", home), fs::path("/data/projects"));
  EXPECT_EQ(read_folder_choice("~/XR", home), fs::path("/home/ann/XR"));
  EXPECT_EQ(read_folder_choice("~", home), fs::path("/home/ann"));
  for (const char* bad : {"", "relative/path", "./here", "/", "~ann/x"}) {
    EXPECT_EQ(status_of([&] { read_folder_choice(bad, home); }), 400) << bad;
  }
}

TEST(PlacesSetting, DefaultChoiceAndEnvironment) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path file = dir.path() / "places.json";
  {
    // With no file yet and no environment path, the chosen and default roots are both Tessary
    // Projects under home.
    PlacesSetting places(file, home, std::nullopt);
    EXPECT_EQ(places.current().projects_root, home / "Tessary Projects");
    EXPECT_EQ(places.current().default_root, home / "Tessary Projects");
    EXPECT_FALSE(places.current().from_env);
    places.choose(fs::path("/data/xr"));
  }
  {
    // A second instance reads the choice saved by choose in the first. to_json reports the chosen
    // root, the default and fromEnv.
    PlacesSetting places(file, home, std::nullopt);  // kept across starts
    EXPECT_EQ(places.current().projects_root, fs::path("/data/xr"));
    EXPECT_EQ(places.current().to_json().dump(), R"({"projectsRoot":"/data/xr","default":")" +
                                                     (home / "Tessary Projects").string() +
                                                     R"(","fromEnv":false})");
    // Choosing nothing returns to the default.
    places.choose(std::nullopt);
    EXPECT_EQ(places.current().projects_root, home / "Tessary Projects");
  }
  // An environment path wins over the saved /data/xr choice and is flagged as from_env.
  PlacesSetting from_env(file, home, fs::path("/ci/projects"));
  EXPECT_EQ(from_env.current().projects_root, fs::path("/ci/projects"));
  EXPECT_TRUE(from_env.current().from_env);
}

}  // namespace
}  // namespace tessary::agent
