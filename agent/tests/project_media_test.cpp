// Assets, worlds, captures, the project's picture, skills and the file list of a project.

#include <gtest/gtest.h>

#include <fstream>

#include "api_status.hpp"
#include "files/project_tree.hpp"
#include "http/api.hpp"
#include "media/assets.hpp"
#include "media/captures.hpp"
#include "media/data_address.hpp"
#include "media/worlds.hpp"
#include "projects/project_skills.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {
using testing::put;
using testing::status_of;

namespace fs = std::filesystem;
using testing::TempDir;

// Gives each test a fresh temporary root holding a project folder and a sibling outside folder, so
// sources and symlink targets can sit beyond the project.
class ProjectMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "project";
    outside_ = dir_.path() / "outside";
    fs::create_directories(project_);
    fs::create_directories(outside_);
  }
  // SetUp builds both paths below under this root.
  TempDir dir_;
  fs::path project_;
  fs::path outside_;
};

// Extensions match in any case, and the optional what text is set only for the engine kinds here;
// names without an extension or with an unlisted one such as .mtl get no kind.
TEST(AssetKinds, ByExtensionInAnyCase) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
      {"public/models/Tree.GLB", "model", std::nullopt},
      {"a/scan.pcd", "model", std::nullopt},
      {"a/b.PNG", "image", std::nullopt},
      {"sfx/boom.ogg", "audio", std::nullopt},
      {"intro.webm", "video", std::nullopt},
      {"Assets/Scenes/Main.unity", "engine", "Unity scene"},
      {"Content/Hero.uasset", "engine", "Unreal Engine asset"},
  };
  for (const auto& [path, kind, what] : cases) {
    const auto found = asset_kind(path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->kind, kind) << path;
    EXPECT_EQ(found->what, what) << path;
  }
  // A name that is only a leading dot plus an extension, like ".png", counts as having no
  // extension.
  for (const std::string path : {"src/App.jsx", "package.json", "README", ".png", "model.mtl"}) {
    EXPECT_EQ(asset_kind(path), std::nullopt) << path;
  }
  // content_type_for also answers for extensions asset_kind refuses: .mtl gets a text type, and a
  // path with no extension falls back to a generic binary type.
  EXPECT_EQ(content_type_for("x/y.glb"), "model/gltf-binary");
  EXPECT_EQ(content_type_for("x/y.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("x/y.mtl"), "text/plain; charset=utf-8");
  EXPECT_EQ(content_type_for("x/y"), "application/octet-stream");
}

TEST_F(ProjectMedia, TheFileListLeavesOutDependenciesBuildsAndTheServicesOwnData) {
  for (const std::string path : {"src/App.jsx", "index.html", ".gitignore", "src/Library/Shelf.jsx"})
    put(project_ / path, "x");
  // node_modules, dist and build are dropped at any depth (src/node_modules, packages/ui/dist),
  // while Library is dropped only at the top, since src/Library/Shelf.jsx stays listed.
  for (const std::string path :
       {"node_modules/a.js", "src/node_modules/b.js", "dist/a.js", "build/a.js", ".git/HEAD",
        ".tessary/project.json", "Library/x", "packages/ui/dist/c.js"}) {
    put(project_ / path, "x");
  }
  put(outside_ / "far.txt", "far");
  // A file link leaving the project is dropped, a link to a file inside is listed under the link's
  // own name, and a folder link leading outside is not walked.
  fs::create_symlink("../outside/far.txt", project_ / "far_link.txt");
  fs::create_symlink("src/App.jsx", project_ / "near_link.jsx");
  fs::create_directory_symlink("../outside", project_ / "outside_folder");
  std::vector<std::string> paths;
  for (const auto& file : list_project_files(project_)) paths.push_back(file.path);
  // The expected list is sorted by relative path.
  EXPECT_EQ(paths, (std::vector<std::string>{".gitignore", "index.html", "near_link.jsx", "src/App.jsx",
                                             "src/Library/Shelf.jsx"}));
}

TEST_F(ProjectMedia, AddedAssetsLandInTheirKindsFolderOnceAndNeverOverwrite) {
  put(outside_ / "tree.glb", "glTF one");
  put(outside_ / "other" / "tree.glb", "glTF two");
  put(outside_ / "ding.mp3", "ID3");
  const PathGuard guard(project_);
  EXPECT_EQ(add_asset(guard, (outside_ / "tree.glb").string()), "public/models/tree.glb");
  // Adding the same source twice returns the first path without making a second copy.
  EXPECT_EQ(add_asset(guard, (outside_ / "tree.glb").string()), "public/models/tree.glb");
  // A different file under a taken name gets "-2" before the extension, and the first copy keeps
  // its bytes.
  EXPECT_EQ(add_asset(guard, (outside_ / "other" / "tree.glb").string()), "public/models/tree-2.glb");
  EXPECT_EQ(add_asset(guard, (outside_ / "ding.mp3").string()), "public/audio/ding.mp3");
  EXPECT_EQ(read_file(project_ / "public/models/tree.glb"), "glTF one");
  EXPECT_EQ(read_file(project_ / "public/models/tree-2.glb"), "glTF two");

  // Assets come back sorted by path, so audio comes first, and bytes is the file size: "ID3" gives
  // 3.
  const auto assets = list_assets(project_);
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].path, "public/audio/ding.mp3");
  EXPECT_EQ(assets[0].kind, "audio");
  EXPECT_EQ(assets[0].bytes, 3u);

  put(outside_ / "notes.txt", "text");
  // An unknown extension, a relative path and a folder each give 400 and a missing source 404; a
  // cap of 4 bytes against the 8-byte "glTF one" gives 413.
  EXPECT_EQ(status_of([&] { add_asset(guard, (outside_ / "notes.txt").string()); }), 400);
  EXPECT_EQ(status_of([&] { add_asset(guard, "tree.glb"); }), 400);
  EXPECT_EQ(status_of([&] { add_asset(guard, (outside_ / "missing.glb").string()); }), 404);
  EXPECT_EQ(status_of([&] { add_asset(guard, outside_.string()); }), 400);
  EXPECT_EQ(status_of([&] { add_asset(guard, (outside_ / "tree.glb").string(), 4); }), 413);
}

// Without engine markers the web layout under public is used; an Assets folder together with
// ProjectSettings switches all three kinds to engine folders.
TEST_F(ProjectMedia, AssetFoldersFollowTheEngineOfTheProject) {
  EXPECT_EQ(asset_folders(project_).model, "public/models");
  fs::create_directories(project_ / "Assets");
  fs::create_directories(project_ / "ProjectSettings");
  const AssetFolders unity = asset_folders(project_);
  EXPECT_EQ(unity.model, "Assets/Models");
  EXPECT_EQ(unity.image, "Assets/Textures");
  EXPECT_EQ(unity.audio, "Assets/Audio");
}

TEST_F(ProjectMedia, WorldsAreAddedListedAndRemoved) {
  put(outside_ / "My Scan (2).spz", std::string(1000, 's'));
  put(outside_ / "room.ply", "ply\nformat binary_little_endian 1.0\n");
  put(outside_ / "fake.ply", "not a ply");
  put(outside_ / "scene.glb", "glb");
  const PathGuard guard(project_);
  // "My Scan (2)" is lowercased, with each run of other characters turned into one dash and the
  // trailing one dropped, giving "my-scan-2"; adding the same file again yields "-2" after that
  // name.
  EXPECT_EQ(add_world(guard, (outside_ / "My Scan (2).spz").string(), true), "my-scan-2");
  EXPECT_EQ(add_world(guard, (outside_ / "My Scan (2).spz").string(), false), "my-scan-2-2");
  EXPECT_EQ(add_world(guard, (outside_ / "room.ply").string(), false), "room");
  // PLY files are checked by their content, so one without the ply header is refused, and a glb
  // mesh is no world at all.
  EXPECT_EQ(status_of([&] { add_world(guard, (outside_ / "fake.ply").string(), false); }), 400);
  EXPECT_EQ(status_of([&] { add_world(guard, (outside_ / "scene.glb").string(), false); }), 400);
  // Each world gets a folder holding world.json, whose file field names the scan copied in under
  // the world's name.
  const Json description = Json::parse(*read_file(project_ / "public/worlds/my-scan-2/world.json"));
  EXPECT_EQ(description["own"], true);
  EXPECT_EQ(description["yUp"], true);
  EXPECT_EQ(description["file"], "my-scan-2.spz");

  // A world folder made by hand, with a collider and a prompt in its world.json, is listed as
  // well.
  put(project_ / "public/worlds/beach/beach.spz", "gen");
  put(project_ / "public/worlds/beach/collider.glb", "c");
  put(project_ / "public/worlds/beach/world.json", R"({"own": false, "prompt": "a sunny beach"})");
  const auto worlds = list_worlds(guard);
  ASSERT_EQ(worlds.size(), 4u);
  EXPECT_EQ(worlds[0].name, "beach");
  EXPECT_FALSE(worlds[0].own);
  EXPECT_TRUE(worlds[0].collider);
  EXPECT_EQ(worlds[0].prompt, "a sunny beach");
  EXPECT_EQ(worlds[1].name, "my-scan-2");
  EXPECT_TRUE(worlds[1].own);
  EXPECT_FALSE(worlds[1].collider);
  // bytes exceeds the 1000-byte scan, so it counts more than the scan file alone.
  EXPECT_GT(worlds[1].bytes, 1000u);

  // Removing deletes the whole folder; a second removal gives 404, a name climbing out of the
  // worlds folder 400, and a plain file there is no world, so it gives 404 and stays.
  remove_world(guard, "my-scan-2");
  EXPECT_FALSE(fs::exists(project_ / "public/worlds/my-scan-2"));
  EXPECT_EQ(status_of([&] { remove_world(guard, "my-scan-2"); }), 404);
  EXPECT_EQ(status_of([&] { remove_world(guard, "../../src"); }), 400);
  put(project_ / "public/worlds/notes.txt", "not a world");
  EXPECT_EQ(status_of([&] { remove_world(guard, "notes.txt"); }), 404);
  EXPECT_TRUE(fs::exists(project_ / "public/worlds/notes.txt"));
}

TEST(WorldNames, AreMadeOfTheFileName) {
  // Non-ASCII letters act as separators ("Ünïcode" keeps only "n-code"), dashes are trimmed at
  // both ends, and a name with nothing left becomes "world".
  EXPECT_EQ(world_name_for("My Scan.spz"), "my-scan");
  EXPECT_EQ(world_name_for("--weird__name--.ply"), "weird-name");
  EXPECT_EQ(world_name_for("Ünïcode.splat"), "n-code");
  EXPECT_EQ(world_name_for("....spz"), "world");
}

TEST_F(ProjectMedia, CapturesAreKeptListedNewestFirstReadAndRemoved) {
  const PathGuard guard(project_);
  // A fixed instant with a 45 ms fraction, so both the name and the timestamp show milliseconds.
  const auto at = std::chrono::system_clock::from_time_t(1741083630) + std::chrono::milliseconds(45);
  const CaptureEntry first = save_capture(guard, "\xff\xd8\xff first", at);
  const CaptureEntry second = save_capture(guard, "\xff\xd8\xff second", at + std::chrono::seconds(5));
  // The name starts with the time down to milliseconds plus a further suffix, and at gives the
  // same instant in ISO form ending in Z.
  EXPECT_TRUE(first.name.starts_with("20250304-102030-045-")) << first.name;
  EXPECT_EQ(first.at, "2025-03-04T10:20:30.045Z");
  // Newest first: the later capture is listed first.
  const auto listed = list_captures(guard);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, second.name);
  EXPECT_EQ(listed[1].bytes, first.bytes);
  EXPECT_EQ(open_capture(guard, first.name).size, static_cast<off_t>(first.bytes));

  remove_capture(guard, first.name);
  EXPECT_EQ(list_captures(guard).size(), 1u);
  EXPECT_EQ(status_of([&] { open_capture(guard, first.name); }), 404);
  EXPECT_EQ(status_of([&] { remove_capture(guard, first.name); }), 404);
  // A name with path parts is refused with 400, while the time prefix alone passes the name check
  // but matches no capture, so 404.
  EXPECT_EQ(status_of([&] { open_capture(guard, "../cover"); }), 400);
  EXPECT_EQ(status_of([&] { open_capture(guard, "20250304-102030-045"); }), 404);
  // Input that is not JPEG data is refused before anything is stored.
  EXPECT_EQ(status_of([&] { save_capture(guard, "\x89PNG not a jpeg", at); }), 400);
}

TEST_F(ProjectMedia, ThePicturesOfAProjectCanChangeOnceInTenSeconds) {
  const PathGuard guard(project_);
  // now is captured by reference in the clock lambda, so moving it forward moves the limit's
  // clock.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  CoverLimit limit([&now] { return now; });
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "first";
  EXPECT_EQ(status_of([&] { open_cover(guard); }), 404);
  limit.set_cover(guard, png);
  EXPECT_EQ(open_cover(guard).size, static_cast<off_t>(png.size()));

  // Nine seconds after the first change a new picture is refused with 429 and the old file stays;
  // at exactly ten seconds the change goes through.
  now += std::chrono::seconds(9);
  try {
    limit.set_cover(guard, png + "second");
    FAIL() << "a second change within ten seconds was accepted";
  } catch (const Error& error) {
    EXPECT_EQ(http_status(error.kind()), 429);
    EXPECT_NE(std::string(error.what()).find("ten seconds"), std::string::npos);
  }
  EXPECT_EQ(read_file(project_ / kCoverFile), png);
  now += std::chrono::seconds(1);
  limit.set_cover(guard, png + "third");
  EXPECT_EQ(read_file(project_ / kCoverFile), png + "third");
  // Another project has its own ten seconds; a refused picture does not start them.
  fs::create_directories(dir_.path() / "second");
  const PathGuard other(dir_.path() / "second");
  // The wrong kind of data is refused with 400 before any timing is recorded.
  EXPECT_EQ(status_of([&] { limit.set_cover(other, "not a png"); }), 400);
  limit.set_cover(other, png);
}

TEST(DataAddresses, AreDecodedWhenTheyHoldTheRightKindOfPicture) {
  EXPECT_EQ(decode_data_address("data:image/png;base64,iVBORw0KGgo=", "image/png", "png", 100),
            std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(decode_data_address("DATA:image/JPEG;base64,/9j/", "image/jpeg", "jpeg", 100), "\xff\xd8\xff");
  // Missing the data prefix, the wrong type, no base64 marker, characters outside base64 or no
  // comma each give 400; 400 base64 characters decode to 300 bytes, over the limit of 100, so 413.
  const std::vector<std::pair<std::string, int>> refused{
      {"iVBORw0KGgo=", 400},           {"data:image/jpeg;base64,/9j/", 400},
      {"data:image/png,rawtext", 400}, {"data:image/png;base64,***", 400},
      {"data:image/png;base64", 400},  {"data:image/png;base64," + std::string(400, 'A'), 413},
  };
  for (const auto& [address, status] : refused) {
    EXPECT_EQ(status_of([&] { decode_data_address(address, "image/png", "png", 100); }), status) << address;
  }
}

// A folder counts as a skill only with a SKILL.md. The description comes from the front matter, or
// else from the first paragraph after the heading, and skills are sorted by name.
TEST_F(ProjectMedia, SkillsOfTheTemplateAreListedAndSwitchedPerProject) {
  put(project_ / ".tessary/skills/splats/SKILL.md",
      "---\nname: splats\ndescription: \"How to place a Gaussian splat world\"\n---\n# Splats\nBody.\n");
  put(project_ / ".tessary/skills/physics/SKILL.md", "# Physics\n\nUse rapier for physics.\n");
  put(project_ / ".tessary/skills/empty-folder/README.md", "no skill here");
  const PathGuard guard(project_);
  auto skills = project_skills(guard);
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "physics");
  EXPECT_EQ(skills[0].description, "Use rapier for physics.");
  EXPECT_EQ(skills[1].description, "How to place a Gaussian splat world");
  EXPECT_EQ(skills[1].source, "template");
  EXPECT_TRUE(skills[1].enabled);

  // Switching is kept per skill and per project: turning splats off leaves physics on, and
  // project_skills reads the new state back.
  EXPECT_FALSE(enable_project_skill(guard, "splats", false).enabled);
  EXPECT_FALSE(project_skills(guard)[1].enabled);
  EXPECT_TRUE(project_skills(guard)[0].enabled);
  EXPECT_TRUE(enable_project_skill(guard, "splats", true).enabled);
  EXPECT_TRUE(project_skills(guard)[1].enabled);
  // An unknown skill gives 404 and a name with path parts 400.
  EXPECT_EQ(status_of([&] { enable_project_skill(guard, "missing", true); }), 404);
  EXPECT_EQ(status_of([&] { enable_project_skill(guard, "../x", true); }), 400);
}

}  // namespace
}  // namespace tessary::agent
