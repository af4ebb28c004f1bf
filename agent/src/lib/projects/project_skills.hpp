#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_guard.hpp"
#include "files/project_layout.hpp"

namespace tessary::agent {

// The skills a project brings with it from its template: each a folder .tessary/skills/{name} holding a
// SKILL.md, whose front matter may give `name` and `description` ("---\nname: …\ndescription: …\n---").
// Which of them are switched off for this project is kept in .tessary/skills.json ({"off": [names]}).

struct ProjectSkill {
  std::string name;
  std::string description;
  std::string source;  // "template"
  bool enabled = true;
  bool off_in_settings = false;
};

// In name order.
std::vector<ProjectSkill> project_skills(const PathGuard& project);

// Switches a skill of the project on or off; returns it. Error not_found when the project has no such skill.
ProjectSkill enable_project_skill(const PathGuard& project, std::string_view name, bool enabled);

// The `name` and `description` of a SKILL.md's front matter; the description falls back to the first line
// of text after it.
struct SkillHeader {
  std::optional<std::string> name;
  std::string description;
};
SkillHeader read_skill_header(std::string_view text);

}  // namespace tessary::agent
