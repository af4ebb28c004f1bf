#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/project_folders.hpp"
#include "http/api.hpp"
#include "process/installer.hpp"
#include "projects/places.hpp"

namespace tessary::agent {

// The projects on this computer. A project is a normal folder in the projects folder, named after the
// project; its record lives inside it, in .tessary/project.json, so that a project folder carries everything
// it is (and moving or copying the folder moves or copies the project). The record holds `id`, `name`,
// `template`, `install`, `installError` (while `install` is `failed`) and `createdAt` (milliseconds since the
// epoch), and keeps any other member written by later features (`cloud`, `github`, `published`).
//
// Records are read from disk on every listing, so a folder the user renamed or moved away shows at once;
// a copied folder (two records with one id) gets a new id.
class ProjectStore : public ProjectFolders {
 public:
  struct Options {
    std::filesystem::path templates_dir;
    std::vector<std::string> env;  // of the package installer
    Installer::Command installer = Installer::npm_install();
  };

  // Resumes installations that an earlier run left pending or running, and clears what an interrupted
  // creation or removal left behind.
  ProjectStore(PlacesSetting& places, Options options);
  ~ProjectStore() override;

  // All projects, newest first, as replies.
  Json list();
  // One project's reply. Throws Error not_found.
  Json get(const std::string& id);
  // Makes a project from a template: copies the template, starts its history, and queues the package
  // installation. Returns the new project's reply. Throws Error.
  Json create(const std::string& name, const std::string& template_id);
  // Deletes the project's folder, stopping its installation first. Throws Error.
  void remove(const std::string& id);
  // Installs the project's packages again. Returns the reply (with `install` pending).
  Json reinstall(const std::string& id);

  // Calls `changed` after each change of a project's installation state has been written, and after a
  // project was deleted, until the returned handle is gone; once it is gone no call is under way. `changed`
  // may be called with the installer's lock held: it must not call back into the store.
  std::shared_ptr<void> watch_installs(std::function<void()> changed);

  // Calls `removing` with a project's id when it is being deleted, after its installation has stopped and
  // before its files go, so that what runs in the folder (a development server) can end first; until the
  // returned handle is gone. `removing` must not call back into the store.
  std::shared_ptr<void> watch_removals(std::function<void(const std::string&)> removing);

  std::filesystem::path folder(const std::string& id) const override;

  // Switches to another projects folder (nothing: the default), moving everything in the current one there
  // when `move` is true. Throws Error.
  void change_root(const std::optional<std::filesystem::path>& root, bool move);

  std::filesystem::path root() const;

 private:
  struct Entry {
    std::filesystem::path folder;
    Json record;
  };

  std::vector<Entry> scan_locked() const;
  std::optional<Entry> find_locked(const std::string& id) const;
  std::filesystem::path folder_locked(const std::string& id) const;
  void on_install(const InstallUpdate& update);
  void clear_leftovers();
  void tell_watchers();
  static Json reply(const Entry& entry);

  PlacesSetting& places_;
  Options options_;
  std::mutex create_mutex_;   // one creation, removal or move at a time
  mutable std::mutex mutex_;  // the index and record writes
  std::filesystem::path root_;
  mutable std::map<std::string, std::filesystem::path> index_;  // id → folder
  std::mutex watchers_mutex_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watcher_ = 0;
  std::mutex removal_watchers_mutex_;
  std::map<std::uint64_t, std::function<void(const std::string&)>> removal_watchers_;
  std::uint64_t next_removal_watcher_ = 0;
  std::unique_ptr<Installer> installer_;  // last: stopped before anything else goes
};

// Milliseconds since the epoch.
std::int64_t now_ms();

}  // namespace tessary::agent
