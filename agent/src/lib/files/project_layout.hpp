#pragma once

#include <string_view>

namespace tessary::agent {

// What the service keeps inside a project folder, relative to it. Everything lies in one folder so that
// the project's own files and the service's never meet: the file routes refuse to write into it, the
// history and the project listing leave it out, and the agent asks before it changes anything there.
inline constexpr std::string_view kProjectDataDir = ".tessary";
inline constexpr std::string_view kProjectRecordFile = ".tessary/project.json";    // the project record
inline constexpr std::string_view kProjectMemoryFolder = ".tessary/memory";        // the agent's memory
inline constexpr std::string_view kProjectSkillsFolder = ".tessary/skills";        // one folder a skill
inline constexpr std::string_view kProjectSkillSettings = ".tessary/skills.json";  // {"off": [names]}
inline constexpr std::string_view kCapturesFolder = ".tessary/captures";           // {name}.jpg
inline constexpr std::string_view kCoverFile = ".tessary/cover.png";               // the project's picture

}  // namespace tessary::agent
