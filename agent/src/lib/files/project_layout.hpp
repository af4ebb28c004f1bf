#pragma once

namespace tessary::agent {

// What the service keeps inside a project folder, relative to it.
inline constexpr const char* kProjectDataDir = ".tessary";                  // the service's own things
inline constexpr const char* kProjectRecordFile = ".tessary/project.json";  // the project record

}  // namespace tessary::agent
