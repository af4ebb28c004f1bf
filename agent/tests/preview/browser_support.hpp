#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preview/scene_check.hpp"
#include "process/guarded_process.hpp"

namespace tessary::agent::testing {

// The Chromium the browser tests drive: TESSARY_TEST_BROWSER, else the system's.
std::filesystem::path browser_program();

// The environment of npm and the tools a template runs: this process's PATH and HOME, the build's npm cache,
// no colours, no update notices.
std::vector<std::string> tool_environment();

// The React XR template copied into a folder of its own with its packages installed (npm ci, from the
// build's npm cache or the registry), once for the whole test program. Empty when the install failed.
const std::filesystem::path& installed_xr_template();

// Changes files of a project for one test and puts them back as they were at its end (the installed
// template is shared: copying its packages for every test would take far too long).
class ProjectEdits {
 public:
  explicit ProjectEdits(std::filesystem::path project) : project_(std::move(project)) {}
  ~ProjectEdits();
  ProjectEdits(const ProjectEdits&) = delete;
  ProjectEdits& operator=(const ProjectEdits&) = delete;

  void write(const std::string& path, const std::string& content);
  // Removes the file for the test; it is back as it was afterwards (and gone if it was not there).
  void remove(const std::string& path);
  // Replaces the one occurrence of `from` in the file; false when it does not occur exactly once.
  bool replace(const std::string& path, const std::string& from, const std::string& to);

 private:
  std::filesystem::path project_;
  std::vector<std::pair<std::string, std::optional<std::string>>> originals_;
};

// The project's Vite development server on a port the system chose, until destroyed.
class ViteServer {
 public:
  explicit ViteServer(const std::filesystem::path& project);
  ~ViteServer();
  ViteServer(const ViteServer&) = delete;
  ViteServer& operator=(const ViteServer&) = delete;

  // "http://127.0.0.1:P/"; empty when it did not start in time (output() says why).
  const std::string& address() const { return address_; }
  std::string output() const;

 private:
  std::unique_ptr<GuardedProcess> process_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
  std::string address_;
};

// A preview source for the agent's loop: Vite started on the first ask, the system's Chromium.
class ViteSource : public preview::PreviewSource {
 public:
  std::string address(const std::string& project_id, const std::filesystem::path& folder) override;
  std::optional<std::filesystem::path> browser() override { return browser_program(); }
  int started() const { return started_; }

 private:
  std::unique_ptr<ViteServer> server_;
  int started_ = 0;
};

}  // namespace tessary::agent::testing
