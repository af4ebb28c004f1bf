#pragma once

#include <chrono>
#include <filesystem>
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
  // One project's reply. Throws ApiError 404.
  Json get(const std::string& id);
  // Makes a project from a template: copies the template, starts its history, and queues the package
  // installation. Returns the new project's reply. Throws ApiError.
  Json create(const std::string& name, const std::string& template_id);
  // Deletes the project's folder, stopping its installation first. Throws ApiError.
  void remove(const std::string& id);
  // Installs the project's packages again. Returns the reply (with `install` pending).
  Json reinstall(const std::string& id);

  std::filesystem::path folder(const std::string& id) const override;

  // Switches to another projects folder (nothing: the default), moving everything in the current one there
  // when `move` is true. Throws ApiError.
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
  static Json reply(const Entry& entry);

  PlacesSetting& places_;
  Options options_;
  std::mutex create_mutex_;   // one creation, removal or move at a time
  mutable std::mutex mutex_;  // the index and record writes
  std::filesystem::path root_;
  mutable std::map<std::string, std::filesystem::path> index_;  // id → folder
  std::unique_ptr<Installer> installer_;                        // last: stopped before anything else goes
};

// Milliseconds since the epoch.
std::int64_t now_ms();

}  // namespace tessary::agent
