/*
 * Lists the skills a project's template put in its skills folder, reading each SKILL.md through
 * the PathGuard, and keeps the names switched off in a small JSON settings file. project_skills
 * joins a directory walk with the off list from switched_off. enable_project_skill lists the
 * skills again, then rewrites that off list. Every file read goes through read_small, which caps
 * how much is read.
 */
#include "projects/project_skills.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "http/api.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSkillFileBytes = 256 * 1024;
constexpr std::size_t kMaxDescriptionChars = 600;

std::string unquoted(std::string text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // `<=` gives a final empty line for text that ends in "\n", and one empty line for empty text.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(
        trimmed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string read_small(const PathGuard& project, const std::string& path) {
  const OpenedFile file = project.open_file(path);
  // Sized from the file's reported size, capped at 256 KiB; a short read or an error stops early,
  // and the string is shrunk to what arrived.
  std::string text(static_cast<std::size_t>(std::min<off_t>(file.size, kMaxSkillFileBytes)), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.fd.get(), text.data() + filled, text.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return text;
}

std::vector<std::string> switched_off(const PathGuard& project) {
  std::vector<std::string> off;
  if (!project.exists(kProjectSkillSettings)) return off;
  const Json settings = parse_json(read_small(project, std::string(kProjectSkillSettings)));
  // A settings file that is not {"off": [...]} counts as nothing switched off; entries that are
  // not strings are skipped.
  if (!settings.is_object() || !settings.contains("off") || !settings["off"].is_array()) return off;
  for (const auto& name : settings["off"]) {
    if (name.is_string()) off.push_back(name.get<std::string>());
  }
  return off;
}

}  // namespace

SkillHeader read_skill_header(std::string_view text) {
  SkillHeader header;
  const auto lines = lines_of(text);
  std::size_t body = 0;
  // Front matter exists only when the very first line is exactly "---". It ends at the next "---"
  // line, and the description fallback starts searching after that line.
  if (!lines.empty() && lines[0] == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i] == "---") {
        body = i + 1;
        break;
      }
      const auto colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      const std::string key = trimmed(lines[i].substr(0, colon));
      const std::string value = unquoted(trimmed(lines[i].substr(colon + 1)));
      // A later line with the same key replaces an earlier one. An empty name is ignored, and an
      // empty description leaves room for the fallback.
      if (key == "name" && !value.empty()) header.name = value;
      if (key == "description") header.description = value;
    }
  }
  if (header.description.empty()) {
    for (std::size_t i = body; i < lines.size(); ++i) {
      // Fallback: the first non-empty line that does not start with "#", so Markdown headings are
      // passed over.
      if (!lines[i].empty() && lines[i][0] != '#') {
        header.description = lines[i];
        break;
      }
    }
  }
  // resize cuts at 600 bytes.
  if (header.description.size() > kMaxDescriptionChars) header.description.resize(kMaxDescriptionChars);
  return header;
}

std::vector<ProjectSkill> project_skills(const PathGuard& project) {
  std::vector<ProjectSkill> skills;
  if (!project.exists(kProjectSkillsFolder)) return skills;
  const auto off = switched_off(project);
  const fs::path folder = project.existing(kProjectSkillsFolder);
  std::error_code error;
  // An error from the iterator ends the walk, keeping the skills found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    // Symlinked entries and entries that are not folders are never skills.
    if (it->is_symlink(entry_error) || !it->is_directory(entry_error)) continue;
    const std::string folder_name = it->path().filename().string();
    const std::string skill_file = std::string(kProjectSkillsFolder) + "/" + folder_name + "/SKILL.md";
    ProjectSkill skill;
    try {
      const SkillHeader header = read_skill_header(read_small(project, skill_file));
      // The folder's name is the skill's name; it is what switches refer to.
      skill.name = folder_name;
      skill.description = header.description;
    } catch (const Error&) {
      continue;  // no SKILL.md (or a bad one): not a skill
    }
    skill.source = "template";
    skill.enabled = std::find(off.begin(), off.end(), skill.name) == off.end();
    skills.push_back(std::move(skill));
  }
  std::sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return skills;
}

ProjectSkill enable_project_skill(const PathGuard& project, std::string_view name, bool enabled) {
  check_name(name, "skill name");
  // One lock for every project in this process, so the off list is read, changed and written back
  // with no other switch in between.
  static std::mutex settings_lock;
  std::lock_guard lock(settings_lock);
  auto skills = project_skills(project);
  const auto found =
      std::find_if(skills.begin(), skills.end(), [&](const auto& s) { return s.name == name; });
  if (found == skills.end())
    throw Error(ErrorKind::not_found, "This project has no skill \"" + std::string(name) + "\".");
  auto off = switched_off(project);
  // Removing the name first and adding it back only when switching off keeps each name at most
  // once; sorting keeps the written file in a stable order.
  off.erase(std::remove(off.begin(), off.end(), name), off.end());
  if (!enabled) off.emplace_back(name);
  std::sort(off.begin(), off.end());
  project.write_file(kProjectSkillSettings, Json{{"off", off}}.dump(2) + "\n");
  found->enabled = enabled;
  return *found;
}

}  // namespace tessary::agent
