// Every web template as a person gets it: copied into a new project folder, its packages installed (from the
// npm registry, or the build's npm cache), built, served by its own development server through the preview
// servers the service uses, and opened by the scene check in headless Chromium. The templates are found in
// the source tree, so a template added there is checked without touching this file: every template folder
// with a package.json is a web template.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser_support.hpp"
#include "llm/model_client.hpp"
#include "preview/preview_servers.hpp"
#include "preview/scene_check.hpp"
#include "process/guarded_process.hpp"
#include "projects/project_skills.hpp"
#include "projects/templates.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

const fs::path kTemplates = TESSARY_TEMPLATES_SOURCE;

std::vector<std::string> web_templates() {
  std::vector<std::string> ids;
  for (const fs::directory_entry& entry : fs::directory_iterator(kTemplates)) {
    if (entry.is_directory() && fs::is_regular_file(entry.path() / "package.json")) {
      ids.push_back(entry.path().filename().string());
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Runs an npm command in the project; its output when it failed, else nothing.
std::optional<std::string> npm(const fs::path& project, std::vector<std::string> args) {
  const char* path = std::getenv("PATH");
  const fs::path program = find_program("npm", path ? path : "/usr/bin:/bin");
  GuardedProcess process(ProcessSpec{program, std::move(args), project, testing::tool_environment()});
  std::string output;
  const ProcessEnding ending = process.wait([&](std::string_view chunk) { output.append(chunk); });
  if (ending.exit_code == 0) return std::nullopt;
  return output.size() > 8000 ? output.substr(output.size() - 8000) : output;
}

class WebTemplate : public ::testing::TestWithParam<std::string> {};

TEST_P(WebTemplate, InstallsBuildsAndItsSceneLoads) {
  const std::string id = GetParam();
  const fs::path source = kTemplates / id;

  // What the agent and the person find in every project of the template.
  EXPECT_TRUE(fs::is_regular_file(source / "README.md")) << id << " has no README.md";
  EXPECT_TRUE(fs::is_regular_file(source / "package-lock.json")) << id << " has no package-lock.json";
  EXPECT_TRUE(preview::has_preview_tools(source)) << id << " does not carry the preview bridge";
  EXPECT_TRUE(template_label(id).has_value()) << id << " is not in templates/catalogue.json";

  testing::TempDir home;
  const fs::path project = home.path() / "project";
  copy_template(source, project);
  const PathGuard guard(project);
  const std::vector<ProjectSkill> skills = project_skills(guard);
  EXPECT_GE(skills.size(), 2u) << id << " teaches the agent too little";
  for (const ProjectSkill& skill : skills) {
    EXPECT_FALSE(skill.description.empty()) << id << ": skill " << skill.name << " has no description";
  }

  if (const auto failed = npm(project, {"ci", "--prefer-offline", "--no-audit", "--no-fund"})) {
    FAIL() << "npm ci of " << id << " failed:\n" << *failed;
  }
  if (const auto failed = npm(project, {"run", "build"})) FAIL() << id << " does not build:\n" << *failed;

  PreviewServers servers(PreviewServers::Options{testing::tool_environment(), std::chrono::minutes(3)});
  const std::string address = servers.start(id, project);
  llm::CancelToken cancel;
  const preview::SceneCheckResult result =
      preview::run_scene_check(address, testing::browser_program(), project, cancel);
  EXPECT_TRUE(result.pass) << id << ": " << result.summary << "\n" << result.report_for_model();
  EXPECT_GT(result.scene_nodes, 0) << id;
  EXPECT_GT(result.picture_colours, 16) << id << " looks blank";
  servers.stop(id);
}

INSTANTIATE_TEST_SUITE_P(Templates, WebTemplate, ::testing::ValuesIn(web_templates()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tessary::agent
