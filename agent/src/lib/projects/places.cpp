/*
 * Keeps the user's chosen projects folder in a small JSON file and moves the folder's contents
 * when the choice changes. PlacesSetting reads the file once when made, holds the choice under a
 * mutex, and rewrites the file atomically in choose; an environment override outranks it in
 * current without being stored. read_folder_choice turns typed text into a normalized absolute
 * path. move_projects checks both folders and moves entries one at a time through an EntryMover,
 * moving earlier ones back when one fails; move_entry_whole renames within a file system and
 * copies then renames across file systems.
 */
#include "projects/places.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdio.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// rename() that refuses to replace anything at the target.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes an existing target a failure (EEXIST in errno) instead of replacing it.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

void copy_whole(const fs::path& from, const fs::path& to) {
  // Symlinks are copied as links, not followed; folders recurse one call per level.
  const fs::file_status status = fs::symlink_status(from);
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to);
  } else if (fs::is_directory(status)) {
    // The two-argument form copies the source folder's attributes onto the new one.
    fs::create_directory(to, from);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
      copy_whole(entry.path(), to / entry.path().filename());
    }
  } else {
    // With no copy options, an existing target is an error.
    fs::copy_file(from, to, fs::copy_options::none);
  }
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
  // Purely lexical, so callers normalize first. e.g. inner /a/b/c under outer /a/b gives "c",
  // inside; /a/b itself gives ".", also inside; /a/bc gives "../bc", outside.
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path normal(const fs::path& path) {
  std::error_code error;
  // Resolves the part that exists and keeps the rest as written; on error the given path is only
  // lexically normalized.
  const fs::path canonical = fs::weakly_canonical(path, error);
  return (error ? path : canonical).lexically_normal();
}

}  // namespace

Json Places::to_json() const {
  return Json{
      {"projectsRoot", projects_root.string()}, {"default", default_root.string()}, {"fromEnv", from_env}};
}

fs::path default_projects_root(const fs::path& home) {
  return home / "Tessary Projects";
}

PlacesSetting::PlacesSetting(fs::path file, fs::path home, std::optional<fs::path> from_env)
    : file_(std::move(file)), home_(std::move(home)), from_env_(std::move(from_env)) {
  try {
    // A missing file means no choice; a value that is not an absolute path string is ignored, and
    // a read or parse failure is only logged.
    if (const auto text = read_file(file_)) {
      const Json stored = parse_json(*text);
      if (stored.is_object() && stored.contains("projectsRoot") && stored["projectsRoot"].is_string()) {
        const fs::path root = stored["projectsRoot"].get<std::string>();
        if (root.is_absolute()) chosen_ = root;
      }
    }
  } catch (const std::exception& error) {
    spdlog::warn("the chosen projects folder cannot be read: {}", error.what());
  }
}

Places PlacesSetting::current() const {
  std::lock_guard lock(mutex_);
  Places places;
  places.default_root = default_projects_root(home_);
  if (from_env_) {
    places.projects_root = *from_env_;
    places.from_env = true;
  } else {
    places.projects_root = chosen_.value_or(places.default_root);
  }
  return places;
}

void PlacesSetting::choose(const std::optional<fs::path>& root) {
  std::lock_guard lock(mutex_);
  // A reset is stored as null; the reader ignores a null value. The file is written before chosen_
  // changes, so a throwing write leaves the old choice in memory.
  const Json stored = root ? Json{{"projectsRoot", root->string()}} : Json{{"projectsRoot", nullptr}};
  write_file_atomically(file_, stored.dump() + "\n");
  chosen_ = root;
}

fs::path read_folder_choice(const std::string& text, const fs::path& home) {
  if (text.empty()) throw Error(ErrorKind::invalid, "Give the full path of the folder for your projects.");
  if (text.find('\0') != std::string::npos) throw Error(ErrorKind::invalid, "That folder path is not valid.");
  fs::path path;
  if (text == "~") {
    path = home;
  } else if (text.starts_with("~/")) {
    // Only "~" and "~/" are expanded; "~user" stays as typed and is then refused as not absolute.
    path = home / text.substr(2);
  } else {
    path = text;
  }
  if (!path.is_absolute()) {
    throw Error(ErrorKind::invalid, "\"" + text + "\" is not a full path; give one that starts with /.");
  }
  path = path.lexically_normal();
  // A trailing separator survives normalization as an empty filename: "/home/u/P/" becomes
  // "/home/u/P"; "/" stays "/" and is refused below.
  if (path.has_filename() == false && path != path.root_path()) path = path.parent_path();
  if (path == path.root_path())
    throw Error(ErrorKind::invalid, "The projects cannot live in the top folder of the computer.");
  return path;
}

void move_entry_whole(const fs::path& entry, const fs::path& target) {
  if (rename_no_replace(entry, target) == 0) return;
  if (errno != EXDEV) {
    throw fs::filesystem_error("cannot move", entry, target, std::error_code(errno, std::generic_category()));
  }
  // Another file system: copy under a hidden name beside the target, then give it its name in one step.
  const fs::path staging =
      target.parent_path() / (".moving-" + random_hex(4) + "-" + target.filename().string());
  // The random part keeps the staging name clear of other entries. The final rename refuses to
  // overwrite, so the target appears whole or not at all.
  try {
    copy_whole(entry, staging);
    if (rename_no_replace(staging, target) != 0) {
      throw fs::filesystem_error("cannot move", staging, target,
                                 std::error_code(errno, std::generic_category()));
    }
  } catch (...) {
    std::error_code ignored;
    // On any failure the partial copy goes and the original stays untouched.
    fs::remove_all(staging, ignored);
    throw;
  }
  // The source is removed only after the copy has its final name; if this throws, the target is
  // already complete.
  fs::remove_all(entry);
}

void move_projects(const fs::path& from_given, const fs::path& to_given, const EntryMover& mover) {
  const fs::path from = normal(from_given);
  const fs::path to = normal(to_given);
  // Compared after normalization, so "/a/b/" and "/a/b" count as one folder.
  if (from == to) return;
  if (is_inside(to, from)) {
    throw Error(ErrorKind::invalid, "The new folder " + to.string() +
                                        " is inside the current projects folder " + from.string() +
                                        "; choose a folder outside it.");
  }
  std::error_code error;
  // status follows symlinks, so a link to an empty folder is accepted as the target.
  const fs::file_status target = fs::status(to, error);
  if (fs::exists(target)) {
    if (!fs::is_directory(target)) throw Error(ErrorKind::invalid, to.string() + " is a file, not a folder.");
    if (!fs::is_empty(to, error)) {
      throw Error(ErrorKind::conflict,
                  "The folder " + to.string() +
                      " is not empty. To move your projects there, choose a new or empty folder.");
    }
  }
  fs::create_directories(to, error);
  if (error)
    throw Error(ErrorKind::invalid,
                "The folder " + to.string() + " cannot be made: " + error.message() + ".");
  // A missing or non-folder source leaves the new, empty target and moves nothing.
  if (!fs::is_directory(from, error)) return;

  // All entries are listed before any move, so moving does not disturb the iteration.
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
    entries.push_back(entry.path());
  if (error)
    throw Error(ErrorKind::failed,
                "The projects folder " + from.string() + " cannot be read: " + error.message() + ".");

  std::vector<fs::path> moved;
  for (const fs::path& entry : entries) {
    const fs::path destination = to / entry.filename();
    try {
      mover(entry, destination);
      moved.push_back(entry);
    } catch (const std::exception& failure) {
      std::string stuck;
      // Moved back newest first with the same mover; an entry that cannot return is named in the
      // message instead of stopping the rollback.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        try {
          mover(to / it->filename(), *it);
        } catch (const std::exception& back) {
          spdlog::error("cannot move {} back: {}", it->filename().string(), back.what());
          stuck += (stuck.empty() ? "" : ", ") + ("\"" + it->filename().string() + "\"");
        }
      }
      std::string message = "\"" + entry.filename().string() + "\" could not be moved to " + to.string() +
                            " (" + failure.what() + "). ";
      message += stuck.empty() ? "Nothing was moved; your projects stay in " + from.string() + "."
                               : "These stayed in " + to.string() + ": " + stuck + "; the rest is in " +
                                     from.string() + ".";
      throw Error(ErrorKind::failed, message);
    }
  }
}

}  // namespace tessary::agent
