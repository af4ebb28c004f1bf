/*
 * Records a folder tree as a sorted map from relative path to a string of kind, permissions and
 * content or link target, without following links, and lists the paths that differ between two
 * such maps.
 */
#include "tree_snapshot.hpp"

#include <fstream>
#include <sstream>

namespace tessary::agent::testing {

Snapshot snapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  Snapshot shot;
  // A folder that does not exist gives an empty snapshot, so comparing it with one taken after the
  // folder appears lists every entry as added.
  if (!fs::exists(fs::symlink_status(folder))) return shot;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    const std::string path = fs::relative(it->path(), folder).string();
    // Permission bits as a decimal number: mode 0755 becomes "493".
    const auto perms = std::to_string(static_cast<int>(status.permissions() & fs::perms::mask));
    if (fs::is_symlink(status)) {
      shot[path] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      shot[path] = "folder " + perms;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      shot[path] = "file " + perms + " " + content.str();
    }
  }
  return shot;
}

// Removed and changed paths come first, then added ones, each group in path order because Snapshot
// is a sorted map.
std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      out += "removed " + path + "\n";
    } else if (found->second != what) {
      out += "changed " + path + "\n";
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) out += "added " + path + "\n";
  }
  return out;
}

}  // namespace tessary::agent::testing
