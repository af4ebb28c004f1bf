/*
 * Refreshes a project's preview tool files from its template, but only when every template tool
 * file can be read and the project's Vite config already refers to the plugin. The template files
 * are read first, then the config is found and checked, then the project's copies are compared
 * with them. Only when a copy differs are the pending changes recorded, every tool file written
 * through the path guard, and the result recorded as its own version.
 */
#include "preview/preview_tools.hpp"

#include <spdlog/spdlog.h>

#include "files/history.hpp"
#include "files/path_guard.hpp"
#include "util/atomic_file.hpp"
#include "util/domain_error.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// The names Vite looks for, in its order.
constexpr const char* kViteConfigs[] = {"vite.config.js",  "vite.config.mjs", "vite.config.ts",
                                        "vite.config.cjs", "vite.config.mts", "vite.config.cts"};

}  // namespace

std::vector<std::string> update_preview_tools(const fs::path& project, const fs::path& template_dir) {
  std::vector<std::pair<std::string, std::string>> tools;
  for (const char* file : kPreviewToolFiles) {
    std::optional<std::string> content;
    try {
      // A read that throws is logged and treated like a missing file, so both end in the same
      // conflict before anything in the project is touched.
      content = read_file(template_dir / file);
    } catch (const std::exception& error) {
      spdlog::warn("the preview tool {} of the template cannot be read: {}", file, error.what());
    }
    if (!content) {
      throw Error(ErrorKind::conflict,
                  "This project's template has no preview tools, so there is nothing to bring up to date.");
    }
    tools.emplace_back(file, std::move(*content));
  }

  const PathGuard guard(project);
  std::optional<std::string> config_name;
  std::optional<std::string> config;
  // The first name found wins: with both vite.config.js and vite.config.ts present, only the .js
  // file is checked.
  for (const char* name : kViteConfigs) {
    if ((config = guard.read_file_if_present(name))) {
      config_name = name;
      break;
    }
  }
  if (!config) {
    throw Error(ErrorKind::conflict,
                "This project has no vite.config.js, so the preview tools cannot be added to its development "
                "server.");
  }
  if (config->find("tessary/vite-plugin") == std::string::npos) {
    throw Error(ErrorKind::conflict,
                "The project's " + *config_name +
                    " does not use the preview tools, and Tessary leaves it as you wrote it. Add "
                    "\"import tessaryPreview from './tessary/vite-plugin.js'\" at its top and "
                    "\"tessaryPreview()\" to its plugins, then try again.");
  }

  std::vector<std::string> changed;
  for (const auto& [file, content] : tools) {
    // A tool file the project lacks compares as different, so it is listed and then created.
    if (guard.read_file_if_present(file) != content) changed.push_back(file);
  }
  if (changed.empty()) return changed;

  record_version(project, "Changes before updating the preview tools", "");
  // Every tool file is written, not only the changed ones; rewriting identical content leaves
  // those files as they were.
  for (const auto& [file, content] : tools) guard.write_file(file, content);
  record_version(project, "Update the preview tools from the template", "");
  spdlog::info("updated the preview tools of {}", project.string());
  return changed;
}

}  // namespace tessary::agent
