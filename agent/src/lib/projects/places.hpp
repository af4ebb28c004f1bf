#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "http/api.hpp"

namespace tessary::agent {

// Where the projects folder is, and where it would be by default.
struct Places {
  std::filesystem::path projects_root;
  std::filesystem::path default_root;
  bool from_env = false;  // set by TESSARY_PROJECTS_ROOT for this run; cannot be changed then

  Json to_json() const;  // {projectsRoot, default, fromEnv}
};

// The projects folder of a user who never chose one.
std::filesystem::path default_projects_root(const std::filesystem::path& home);

// The user's choice of projects folder, kept in the state folder; TESSARY_PROJECTS_ROOT outranks it.
class PlacesSetting {
 public:
  PlacesSetting(std::filesystem::path file, std::filesystem::path home,
                std::optional<std::filesystem::path> from_env);

  Places current() const;
  // Keeps the choice; nothing means the default. Throws std::system_error when it cannot be written.
  void choose(const std::optional<std::filesystem::path>& root);

 private:
  std::filesystem::path file_;
  std::filesystem::path home_;
  std::optional<std::filesystem::path> from_env_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> chosen_;
};

// Reads the folder a user typed: "~" and "~/…" mean the home folder; anything else must be a full path.
// Throws Error invalid in the user's words.
std::filesystem::path read_folder_choice(const std::string& text, const std::filesystem::path& home);

// Moves one entry of the projects folder to `target` (which does not exist) so that it appears there whole
// or not at all, also across file systems; throws std::filesystem::filesystem_error and leaves the entry
// where it was on failure.
using EntryMover =
    std::function<void(const std::filesystem::path& entry, const std::filesystem::path& target)>;
void move_entry_whole(const std::filesystem::path& entry, const std::filesystem::path& target);

// Moves everything in the projects folder `from` (projects, run history, backups) into `to`, which must be
// new or empty and not inside `from`; `to` is created. Each entry is moved whole. When one cannot be moved,
// the ones moved already are moved back and an Error tells what happened. A missing `from` moves nothing.
void move_projects(const std::filesystem::path& from, const std::filesystem::path& to,
                   const EntryMover& mover = move_entry_whole);

}  // namespace tessary::agent
