/*
 * Keeps the projects as folders under a projects root, each folder holding its own record file,
 * and runs package installation for them. scan_locked rebuilds the id → folder index from disk,
 * and find_locked trusts that index only after re-reading the record it points to. mutex_ guards
 * the index, the root and record writes; create_mutex_ lets only one creation, removal, reinstall
 * or root change run at a time. Creation and removal work in dot-prefixed folders, which scans
 * skip and the constructor deletes. Install progress comes back through on_install, which writes
 * the record and wakes watchers.
 */
#include "projects/project_store.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "files/history.hpp"
#include "files/project_layout.hpp"
#include "projects/project_names.hpp"
#include "projects/templates.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"
#include "util/secure.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// The staging folder of a creation in progress and the trash folder of a removal; the leading dot
// hides both from scan_locked.
constexpr std::string_view kCreatingPrefix = ".tessary-new-";
constexpr std::string_view kRemovingPrefix = ".tessary-removing-";

// Nothing when there is no record, when it cannot be read or parsed, or when its id is missing or
// invalid; problems are logged, not thrown.
std::optional<Json> read_record(const fs::path& folder) {
  try {
    const auto text = read_file(folder / kProjectRecordFile);
    if (!text) return std::nullopt;
    Json record = parse_json(*text);
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string() ||
        !is_project_id(record["id"].get<std::string>())) {
      spdlog::warn("the project record in {} is damaged and is left alone", folder.string());
      return std::nullopt;
    }
    return record;
  } catch (const std::exception& error) {
    spdlog::warn("the project record in {} cannot be read: {}", folder.string(), error.what());
    return std::nullopt;
  }
}

void write_record(const fs::path& folder, const Json& record) {
  fs::create_directories(folder / kProjectDataDir);
  // The replace handler writes invalid UTF-8 inside strings as replacement characters instead of
  // throwing.
  write_file_atomically(folder / kProjectRecordFile,
                        record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::string text_member(const Json& record, const char* key, const std::string& fallback) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  // Fails with EEXIST when `to` exists instead of overwriting it; the check and the rename are one
  // step.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

Error not_found(const std::string& id) {
  return Error(ErrorKind::not_found, "There is no project \"" + id + "\" (it may have been deleted).");
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ProjectStore::ProjectStore(PlacesSetting& places, Options options)
    : places_(places), options_(std::move(options)), root_(places.current().projects_root) {
  // Made before the scan because resuming calls installer_; its callback runs on_install on this
  // store.
  installer_ = std::make_unique<Installer>([this](const InstallUpdate& update) { on_install(update); },
                                           options_.env, options_.installer);
  clear_leftovers();
  std::vector<std::pair<std::string, fs::path>> unfinished;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : scan_locked()) {
      const auto state = install_state_from_name(text_member(entry.record, "install", ""));
      if (state == InstallState::Pending || state == InstallState::Running) {
        unfinished.emplace_back(entry.record["id"].get<std::string>(), entry.folder);
      }
    }
  }
  // Installs start after mutex_ is released, because their updates arrive through on_install,
  // which takes mutex_.
  for (const auto& [id, folder] : unfinished) {
    spdlog::info("resuming the package installation of project {}", id);
    installer_->install(id, folder);
  }
}

ProjectStore::~ProjectStore() {
  // installer_ goes first, so no on_install call can reach members that are being destroyed.
  installer_.reset();
}

fs::path ProjectStore::root() const {
  std::lock_guard lock(mutex_);
  return root_;
}

void ProjectStore::clear_leftovers() {
  std::error_code error;
  // With an unreadable root the loop does not run; removal errors are ignored and the leftovers
  // stay.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kCreatingPrefix) || name.starts_with(kRemovingPrefix)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

std::vector<ProjectStore::Entry> ProjectStore::scan_locked() const {
  std::vector<Entry> entries;
  std::error_code error;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // Dot folders are skipped, so staging and trash folders never become projects.
    if (name.starts_with(".") || !entry.is_directory(ignored)) continue;
    folders.push_back(entry.path());
  }
  // Sorted so that, of folders sharing an id, the first path in order keeps it. Example: "Notes"
  // keeps its id and "Notes copy" gets a new one.
  std::sort(folders.begin(), folders.end());
  std::set<std::string> seen;
  // Rebuilt from scratch, so folders that vanished drop out.
  index_.clear();
  for (const fs::path& folder : folders) {
    auto record = read_record(folder);
    if (!record) continue;
    std::string id = (*record)["id"].get<std::string>();
    if (seen.contains(id)) {
      // A copy of another project's folder: a project of its own from now on.
      id = unique_project_id([&](const std::string& candidate) { return seen.contains(candidate); });
      (*record)["id"] = id;
      try {
        write_record(folder, *record);
        spdlog::info("{} is a copy of another project and gets the id {}", folder.string(), id);
      } catch (const std::exception& failure) {
        spdlog::warn("{} is a copy of another project and cannot be given an id: {}", folder.string(),
                     failure.what());
        // A copy whose new id cannot be saved is left out of this scan.
        continue;
      }
    }
    seen.insert(id);
    index_[id] = folder;
    entries.push_back(Entry{folder, std::move(*record)});
  }
  return entries;
}

std::optional<ProjectStore::Entry> ProjectStore::find_locked(const std::string& id) const {
  if (!is_project_id(id)) return std::nullopt;
  // The index is believed only if the record there still carries this id; otherwise there is one
  // rescan and a second look. Example: the user renames "Notes" to "Ideas", the old path has no
  // record, the rescan maps the id to "Ideas", and attempt 1 returns it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const auto it = index_.find(id); it != index_.end()) {
      auto record = read_record(it->second);
      if (record && (*record)["id"] == id) return Entry{it->second, std::move(*record)};
    }
    if (attempt == 0) scan_locked();  // renamed, moved or copied since the last look
  }
  return std::nullopt;
}

fs::path ProjectStore::folder_locked(const std::string& id) const {
  const auto entry = find_locked(id);
  if (!entry) throw not_found(id);
  std::error_code error;
  const fs::path resolved = fs::canonical(entry->folder, error);
  return error ? entry->folder : resolved;
}

fs::path ProjectStore::folder(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return folder_locked(id);
}

Json ProjectStore::reply(const Entry& entry) {
  const Json& record = entry.record;
  Json out;
  out["id"] = record["id"];
  out["name"] = text_member(record, "name", entry.folder.filename().string());
  out["template"] = text_member(record, "template", "");
  const std::string stored = text_member(record, "install", "");
  // A stored state that install_state_from_name does not accept, or no state at all, is reported
  // as "done".
  const std::string install = install_state_from_name(stored) ? stored : "done";
  out["install"] = install;
  if (install == "failed") out["installError"] = text_member(record, "installError", "");
  const auto created = record.find("createdAt");
  out["createdAt"] = created != record.end() && created->is_number() ? *created : Json(0);
  out["path"] = entry.folder.string();
  // Other record members are passed through. Members set above win, and installError appears only
  // when the state is failed.
  for (const auto& [key, value] : record.items()) {
    if (!out.contains(key) && key != "installError") out[key] = value;
  }
  return out;
}

Json ProjectStore::list() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // Replies are built after the lock is released, from the entries copied under it.
    entries = scan_locked();
  }
  Json out = Json::array();
  for (const Entry& entry : entries) out.push_back(reply(entry));
  // stable_sort keeps folder-path order among projects with equal createdAt.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["createdAt"].get<double>() > b["createdAt"].get<double>();
  });
  return out;
}

Json ProjectStore::get(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto entry = find_locked(id);
  if (!entry) throw not_found(id);
  return reply(*entry);
}

Json ProjectStore::create(const std::string& given_name, const std::string& template_id) {
  // Name and template are checked before any lock, so a bad request does not wait on other
  // operations.
  const std::string name = clean_project_name(given_name);
  const fs::path template_dir = find_template(options_.templates_dir, template_id);
  const std::string label(template_label(template_id).value_or(template_id));

  // Held to the end, so no concurrent creation can take the chosen id or folder name.
  std::lock_guard creating(create_mutex_);
  fs::path root;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    root = root_;
    scan_locked();
    id = unique_project_id([&](const std::string& candidate) { return index_.contains(candidate); });
  }
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    throw Error(ErrorKind::failed,
                "The projects folder " + root.string() + " cannot be made: " + error.message() + ".");
  }

  // Built under a dot-prefixed name, invisible to scans until the final rename.
  const fs::path staging = root / (std::string(kCreatingPrefix) + id);
  fs::path folder;
  try {
    copy_template(template_dir, staging);
    write_record(staging, Json{{"id", id},
                               {"name", name},
                               {"template", template_id},
                               {"install", install_state_name(InstallState::Pending)},
                               {"createdAt", now_ms()}});
    record_version(staging, "Start \"" + name + "\" from the " + label + " template", "");
    // The project appears whole under its name, or not at all.
    const std::string base = folder_name_for(name);
    // A folder can appear between the free-name check and the rename; EEXIST or ENOTEMPTY leads to
    // another try, up to six renames in all.
    for (int attempt = 0;; ++attempt) {
      const std::string folder_name = unique_folder_name(base, [&](const std::string& candidate) {
        std::error_code ignored;
        // symlink_status, so even a dangling link counts as taken.
        return fs::exists(fs::symlink_status(root / candidate, ignored));
      });
      folder = root / folder_name;
      if (rename_no_replace(staging, folder) == 0) break;
      if ((errno != EEXIST && errno != ENOTEMPTY) || attempt == 5) {
        throw fs::filesystem_error("cannot name the project folder", staging, folder,
                                   std::error_code(errno, std::generic_category()));
      }
    }
  } catch (const Error&) {
    // Errors of this program's own type pass through unchanged; anything else is logged and turned
    // into Error failed. Either way the staging folder is removed first.
    fs::remove_all(staging, error);
    throw;
  } catch (const std::exception& failure) {
    fs::remove_all(staging, error);
    spdlog::error("project \"{}\" could not be created: {}", name, failure.what());
    throw Error(ErrorKind::failed, "The project could not be created: " + std::string(failure.what()));
  }
  spdlog::info("created project {} in {}", id, folder.string());
  {
    std::lock_guard lock(mutex_);
    // The index is set directly instead of rescanning; the install then starts outside mutex_, and
    // get reads the record back.
    index_[id] = folder;
  }
  installer_->install(id, folder);
  return get(id);
}

void ProjectStore::remove(const std::string& id) {
  // Serialised with creation and root changes, so the root cannot change during a removal.
  std::lock_guard removing(create_mutex_);
  fs::path root;
  {
    std::lock_guard lock(mutex_);
    if (!find_locked(id)) throw not_found(id);
    root = root_;
  }
  installer_->forget(id);  // its installer must be gone before its files go
  {
    std::lock_guard lock(removal_watchers_mutex_);
    // Removal watchers run without mutex_, so what runs in the folder can stop before the files
    // go.
    for (const auto& [key, removing] : removal_watchers_) removing(id);
  }
  fs::path trash;
  {
    std::lock_guard lock(mutex_);
    // Looked up again, because the folder may have changed while mutex_ was free; if the project
    // is gone, nothing is left to do.
    const auto entry = find_locked(id);
    if (!entry) return;
    // A dot-prefixed trash name with a random suffix takes the project out of the list at once and
    // frees its folder name; a deletion interrupted here is cleared at the next start.
    trash = root / (std::string(kRemovingPrefix) + id + "-" + random_hex(3));
    if (::rename(entry->folder.c_str(), trash.c_str()) != 0) {
      const std::error_code error(errno, std::generic_category());
      if (error != std::errc::cross_device_link) {
        throw Error(ErrorKind::failed, "The project folder " + entry->folder.string() +
                                           " cannot be deleted: " + error.message() + ".");
      }
      trash = entry->folder;  // a folder linked in from elsewhere: delete it where it is
    }
    index_.erase(id);
  }
  tell_watchers();  // a run waiting for its packages learns that its project is gone
  std::error_code error;
  // Deletion runs without mutex_, so a large folder does not hold up other calls.
  fs::remove_all(trash, error);
  if (error) {
    spdlog::warn("project {} is gone from the list, but {} could not be deleted completely: {}", id,
                 trash.string(), error.message());
    throw Error(ErrorKind::failed,
                "The project was removed from the list, but its folder could not be deleted completely (" +
                    error.message() + "). What is left is in " + trash.string() + ".");
  }
  spdlog::info("deleted project {}", id);
}

Json ProjectStore::reinstall(const std::string& id) {
  {
    // Keeps a reinstall from overlapping a removal or a root change; folder() throws not_found for
    // an unknown id.
    std::lock_guard creating(create_mutex_);
    const fs::path project = folder(id);
    installer_->install(id, project);
  }
  return get(id);
}

void ProjectStore::on_install(const InstallUpdate& update) {
  {
    std::lock_guard lock(mutex_);
    const auto entry = find_locked(update.project_id);
    if (!entry) return;  // deleted meanwhile
    Json record = entry->record;
    record["install"] = install_state_name(update.state);
    if (update.state == InstallState::Failed) {
      record["installError"] = update.error;
    } else {
      // installError is kept only while the state is failed.
      record.erase("installError");
    }
    try {
      write_record(entry->folder, record);
    } catch (const std::exception& error) {
      // On a failed write the old state stays on disk; the error is only logged.
      spdlog::error("the install state of project {} cannot be written: {}", update.project_id, error.what());
    }
  }
  // Watchers are told after mutex_ is released.
  tell_watchers();
}

std::shared_ptr<void> ProjectStore::watch_installs(std::function<void()> changed) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(watchers_mutex_);
    key = next_watcher_++;
    watchers_.emplace(key, std::move(changed));
  }
  // The handle owns no object; its deleter unregisters the callback when the last copy goes.
  // Taking watchers_mutex_ there waits out a running tell_watchers, so no call is under way
  // afterwards. The deleter uses this, so the handle must be dropped before the store.
  return std::shared_ptr<void>(nullptr, [this, key](void*) {
    std::lock_guard lock(watchers_mutex_);
    watchers_.erase(key);
  });
}

std::shared_ptr<void> ProjectStore::watch_removals(std::function<void(const std::string&)> removing) {
  std::lock_guard lock(removal_watchers_mutex_);
  const std::uint64_t key = next_removal_watcher_++;
  removal_watchers_.emplace(key, std::move(removing));
  return std::shared_ptr<void>(nullptr, [this, key](void*) {
    std::lock_guard lock(removal_watchers_mutex_);
    removal_watchers_.erase(key);
  });
}

void ProjectStore::tell_watchers() {
  std::lock_guard lock(watchers_mutex_);
  // Callbacks run with watchers_mutex_ held, so none may register a watcher or drop a handle from
  // inside.
  for (const auto& [key, changed] : watchers_) changed();
}

void ProjectStore::change_root(const std::optional<fs::path>& chosen, bool move) {
  const Places places = places_.current();
  if (places.from_env) {
    throw Error(ErrorKind::conflict,
                "The projects folder is set by TESSARY_PROJECTS_ROOT for this session and cannot be "
                "changed here.");
  }
  const fs::path target = chosen.value_or(places.default_root);
  std::lock_guard creating(create_mutex_);  // from here on, no installation can start
  // A move is refused while packages install, so folders are not moved under a running installer.
  if (move && installer_->busy()) {
    throw Error(ErrorKind::conflict,
                "Packages are being installed right now. Wait until they are done, then move the projects.");
  }
  // Held through the move, so no lookup sees a half-moved root.
  std::lock_guard lock(mutex_);
  if (move) {
    move_projects(root_, target);
  } else {
    std::error_code error;
    fs::create_directories(target, error);
    if (error || !fs::is_directory(target)) {
      throw Error(ErrorKind::invalid, "The folder " + target.string() + " cannot be used: " +
                                          (error ? error.message() : std::string("it is not a folder")) +
                                          ".");
    }
  }
  try {
    // The default folder is passed on as nothing rather than as a path.
    places_.choose(target == places.default_root ? std::nullopt : std::optional<fs::path>(target));
  } catch (const std::exception& error) {
    throw Error(ErrorKind::failed,
                "The new projects folder could not be remembered: " + std::string(error.what()));
  }
  spdlog::info("the projects folder is now {}", target.string());
  // root_ changes only after the choice was saved; the cleared index makes the next lookup rescan
  // the new root.
  root_ = target;
  index_.clear();
}

}  // namespace tessary::agent
