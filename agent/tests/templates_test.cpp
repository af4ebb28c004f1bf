#include "projects/templates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "temp_dir.hpp"

namespace tessary::agent {
namespace {

// The client offers exactly what templates/catalogue.json lists; the service must know the same templates
// under the same labels and ship a folder for each, or a project made from one of them would be refused or
// named differently.
TEST(Templates, KnowsEveryTemplateOfTheCatalogueTheClientOffers) {
  std::ifstream in(std::string(TESSARY_TEMPLATES_SOURCE) + "/catalogue.json");
  ASSERT_TRUE(in) << "templates/catalogue.json is missing";
  const auto catalogue = nlohmann::json::parse(in);
  ASSERT_FALSE(catalogue.at("templates").empty());
  for (const auto& entry : catalogue.at("templates")) {
    const std::string id = entry.at("id");
    EXPECT_EQ(template_label(id), entry.at("label").get<std::string>()) << id;
    EXPECT_NO_THROW(find_template(TESSARY_TEMPLATES_SOURCE, id)) << id << " has no template folder";
  }
  for (const char* unknown : {"", "retired-developer", "React XR", "react-xr-developer "}) {
    EXPECT_EQ(template_label(unknown), std::nullopt) << unknown;
  }
}

// A template that was opened in its engine while being made carries the engine's caches and logs; a new
// project must not, or it starts with gigabytes of another machine's state. The same names deeper down are
// ordinary folders of the project and are kept.
TEST(Templates, CopyLeavesOutWhatToolsAndEnginesMakeAndKeepsTheProject) {
  const struct {
    const char* path;
    bool copied;
  } cases[] = {
      {"README.md", true},
      {"Assets/Scenes/Main.unity", true},
      {"Assets/Library/Shelf.cs", true},  // a folder of the project's own, not Unity's cache
      {"Content/Python/build_level.py", true},
      {"Content/Saved/notes.txt", true},
      {"App.xcodeproj/project.pbxproj", true},
      {"Library/ArtifactDB", false},  // Unity
      {"Temp/lock", false},
      {"Logs/Editor.log", false},
      {"UserSettings/Layouts.dwlt", false},
      {"Builds/App.apk", false},
      {"Intermediate/ProjectFiles/x", false},  // Unreal Engine
      {"Saved/Logs/Project.log", false},
      {"DerivedDataCache/cache.ddc", false},
      {"Binaries/Linux/App", false},
      {"App.xcodeproj/xcuserdata/me.xcuserdatad/x.plist", false},  // Xcode, wherever it is
      {"DerivedData/Build/x", false},
      {"node_modules/three/index.js", false},
      {"src/dist/bundle.js", false},
  };
  testing::TempDir dir;
  const std::filesystem::path from = dir.path() / "template";
  for (const auto& c : cases) testing::write_file(from / c.path, c.path);
  // A file (not a folder) named like engine output is the project's own.
  testing::write_file(from / "Obj", "a file named like Unity's output folder");

  const std::filesystem::path to = dir.path() / "project";
  copy_template(from, to);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(to / c.path), c.copied) << c.path;
  EXPECT_TRUE(std::filesystem::is_regular_file(to / "Obj"));
}

}  // namespace
}  // namespace tessary::agent
