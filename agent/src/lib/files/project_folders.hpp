#pragma once

#include <filesystem>
#include <string>

namespace tessary::agent {

// Finds the folder of a project by its id. Route groups that work inside a project (files, history, assets,
// captures, memory) depend on this and nothing else of the project store.
class ProjectFolders {
 public:
  virtual ~ProjectFolders() = default;
  // The project's folder (absolute, symlinks resolved). Throws Error not_found with a user-readable message
  // when there is no such project.
  virtual std::filesystem::path folder(const std::string& id) const = 0;
};

}  // namespace tessary::agent
