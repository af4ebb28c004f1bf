/*
 * Walks a project's folder tree for three jobs: listing its files, removing leftover write
 * temporaries, and copying a whole project. Listing and sweeping share the same rules. They
 * recurse without following links to folders and stop at kMaxDepth. They skip the folders that
 * is_left_out_folder names, where depth 0 is a project's top, so the top-only list applies there.
 * Listing and sweeping swallow filesystem errors entry by entry, while copying uses the throwing
 * calls.
 */
#include "files/project_tree.hpp"

#include <algorithm>
#include <system_error>

#include "files/path_guard.hpp"
#include "files/project_layout.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Recursion goes on only while depth + 1 < 48, so the deepest folder read is at depth 47 and
// folders found inside it are skipped; this also bounds the stack on very deep trees.
constexpr std::size_t kMaxDepth = 48;

// Appends the files under `folder` to `out`, building paths from `prefix`; `root` is the resolved
// project top that link targets must stay within. Entries are read in full and then sorted by
// name, so when `limit` cuts the list off, the same files are kept each time.
void collect(const fs::path& root, const fs::path& folder, const std::string& prefix, std::size_t depth,
             std::size_t limit, std::vector<ProjectFile>& out) {
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return;
  std::vector<fs::directory_entry> entries;
  // An error while reading stops this folder, but the entries read so far are still used.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    if (out.size() >= limit) return;
    const std::string name = entry.path().filename().string();
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    // symlink_status does not follow links, so a link to a folder falls through to the symlink
    // branch below and is never recursed into.
    const auto status = entry.symlink_status(error);
    if (error) continue;
    if (fs::is_directory(status)) {
      if (depth + 1 < kMaxDepth && !is_left_out_folder(name, depth)) {
        collect(root, entry.path(), path, depth + 1, limit, out);
      }
    } else if (name.starts_with(kWriteTemporaryPrefix)) {
      // Checked before the type, so a link whose name has the prefix is skipped too.
      continue;
    } else if (fs::is_regular_file(status)) {
      // A size that cannot be read is reported as 0 instead of dropping the file.
      out.push_back({path, entry.file_size(error)});
      if (error) out.back().bytes = 0;
    } else if (fs::is_symlink(status)) {
      // A link is listed under its own path, with its target's size, only when the resolved target
      // is a regular file that is_within accepts against the root.
      const fs::path target = fs::canonical(entry.path(), error);
      if (error || !is_within(root, target) || !fs::is_regular_file(target, error)) continue;
      out.push_back({path, fs::file_size(target, error)});
      if (error) out.back().bytes = 0;
    }
  }
}

// Follows the same walk and skip rules as collect, but removes the regular files whose names start
// with kWriteTemporaryPrefix and counts only the removals that succeeded.
std::size_t sweep_folder(const fs::path& folder, std::size_t depth) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    const auto status = it->symlink_status(ignored);
    if (ignored) continue;
    if (fs::is_directory(status)) {
      if (depth + 1 < kMaxDepth && !is_left_out_folder(name, depth))
        removed += sweep_folder(it->path(), depth + 1);
    } else if (fs::is_regular_file(status) && name.starts_with(kWriteTemporaryPrefix)) {
      if (fs::remove(it->path(), ignored)) ++removed;
    }
  }
  return removed;
}

}  // namespace

std::size_t sweep_write_temporaries(const fs::path& projects_root) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(projects_root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // Each visible, real folder directly under the projects root is taken as a project; hidden
    // names and links to folders are passed over, and each project is swept from depth 0.
    if (it->path().filename().string().starts_with(".") || !it->is_directory(ignored)) continue;
    if (fs::is_symlink(it->symlink_status(ignored))) continue;
    removed += sweep_folder(it->path(), 0);
  }
  return removed;
}

const std::vector<std::string_view>& left_out_anywhere() {
  // Built once on first use and shared by every caller.
  static const std::vector<std::string_view> names{
      "node_modules", ".git",   ".hg",   ".svn",  "dist",  "build",   "__pycache__", ".parcel-cache",
      ".turbo",       ".cache", ".vite", ".next", ".nuxt", ".gradle", ".venv",       "xcuserdata"};
  return names;
}

const std::vector<std::string_view>& left_out_at_top() {
  // The service's own data, test coverage, and the generated folders of Unity, Unreal and Xcode.
  static const std::vector<std::string_view> names{
      kProjectDataDir, "coverage",     "venv",  "Library",          "Temp",     "Logs",        "obj",
      "UserSettings",  "Intermediate", "Saved", "DerivedDataCache", "Binaries", "DerivedData", ".build"};
  return names;
}

// Names match exactly, case included; the anywhere list applies at every depth, the top list only
// at depth 0.
bool is_left_out_folder(std::string_view name, std::size_t depth) {
  const auto& anywhere = left_out_anywhere();
  if (std::find(anywhere.begin(), anywhere.end(), name) != anywhere.end()) return true;
  const auto& top = left_out_at_top();
  return depth == 0 && std::find(top.begin(), top.end(), name) != top.end();
}

std::vector<ProjectFile> list_project_files(const fs::path& root, std::size_t limit) {
  std::vector<ProjectFile> files;
  std::error_code error;
  // The walk starts from the resolved root, so prefixes are relative to it and link targets are
  // compared against it; a root that cannot be resolved gives an empty list.
  const fs::path real = fs::canonical(root, error);
  if (error) return files;
  collect(real, real, "", 0, limit, files);
  // Walk order is by name within each folder, which is not path order. Folder a is visited before
  // file a.txt, giving a/b then a.txt, but '.' sorts before '/', so the final order is a.txt, a/b.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

void copy_project(const fs::path& from, const fs::path& to) {
  const fs::path source = fs::canonical(from);
  fs::create_directory(to);
  const fs::path captures = source / kCapturesFolder;
  // Without follow_directory_symlink, links to folders are not entered and are copied as links
  // instead. Every call here throws on failure, so a copy that fails part way leaves what it
  // already made in `to`.
  fs::recursive_directory_iterator it(source, fs::directory_options::none);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const fs::path target = to / path.lexically_relative(source);
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      fs::copy_symlink(path, target);
    } else if (fs::is_directory(status)) {
      // .git is skipped only at the project's top; captures is matched by its full path under the
      // source.
      if ((it.depth() == 0 && path.filename() == ".git") || path == captures) {
        it.disable_recursion_pending();
        continue;
      }
      // The two-argument form gives the new folder the source folder's attributes.
      fs::create_directory(target, path);
    } else if (fs::is_regular_file(status) && !path.filename().string().starts_with(kWriteTemporaryPrefix)) {
      fs::copy_file(path, target);
    }
    // Sockets, pipes and devices are no part of a project.
  }
}

}  // namespace tessary::agent
