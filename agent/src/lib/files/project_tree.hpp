#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::agent {

// At most this many files are listed; a project with more is cut off.
inline constexpr std::size_t kMaxListedFiles = 20000;

// Folders that hold dependencies, build output, version control, caches or the service's own data of the
// project. They are never listed, searched for assets or kept in the history. The first list counts at any
// depth, the second only at the top of the project.
const std::vector<std::string_view>& left_out_anywhere();
const std::vector<std::string_view>& left_out_at_top();

// True when the folder `name`, found at `depth` (0 = the project's top), is left out.
bool is_left_out_folder(std::string_view name, std::size_t depth);

struct ProjectFile {
  std::string path;  // project-relative, "/" between segments
  std::uintmax_t bytes = 0;
};

// Files are written to a temporary beside them, then renamed over them; a temporary's name starts with
// this. One that a crash left behind is never listed, and goes at the next start.
inline constexpr std::string_view kWriteTemporaryPrefix = ".tessary-write-";

// The project's files, sorted by path. Links to files inside the project are listed; links that lead
// outside, and links to folders, are not followed. Temporaries of writes are not listed.
std::vector<ProjectFile> list_project_files(const std::filesystem::path& root,
                                            std::size_t limit = kMaxListedFiles);

// Removes the temporaries that interrupted writes left in the projects under `projects_root` (outside the
// left-out folders); returns how many. Only for when no write can be under way: the service's start.
std::size_t sweep_write_temporaries(const std::filesystem::path& projects_root);

// Copies the project at `from` into the new folder `to`, sharing nothing with it: every file and folder,
// dependencies included (so that the copy can be built and checked on its own), links as links, but neither
// its version store (`.git` at the top) nor its captures. Throws std::system_error when a copy fails.
void copy_project(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessary::agent
