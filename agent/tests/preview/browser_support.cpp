/*
 * Gives the browser tests a browser path, a plain tool environment, a copy of the React XR
 * template with its packages installed, a way to edit that shared copy and undo the edits, and a
 * Vite server whose address is read from its own output. installed_xr_template does its copy and
 * npm ci inside a function-local static initializer, so the install runs on the first call only
 * and its result, an empty path on failure, is returned to every later caller. ProjectEdits
 * snapshots each file the first time a test touches it and restores the snapshots when destroyed.
 * ViteServer collects the process output on a reader thread into a mutex-guarded buffer, which the
 * constructor polls for the URL; ViteSource starts one such server on first use and reuses it.
 */
#include "browser_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "agent_process.hpp"
#include "temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace tessary::agent::testing {

namespace fs = std::filesystem;

// A set but empty variable counts as unset, so the system Chromium is used.
fs::path browser_program() {
  const char* chosen = std::getenv("TESSARY_TEST_BROWSER");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : "/usr/bin/chromium";
}

// PATH and HOME fall back to fixed defaults when unset; the remaining entries silence colour codes
// and npm update notices so tool output stays plain text.
std::vector<std::string> tool_environment() {
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  return {std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"),
          std::string("HOME=") + (home ? home : "/tmp"),
          std::string("npm_config_cache=") + TESSARY_NPM_CACHE,
          "npm_config_update_notifier=false",
          "NO_COLOR=1",
          "FORCE_COLOR=0",
          "CI=1"};
}

const fs::path& installed_xr_template() {
  // Declared before the project path so the folder exists before the copy and outlives every
  // caller for the rest of the program.
  static TempDir folder;
  static const fs::path project = [] {
    const fs::path target = folder.path() / "react-xr";
    fs::copy(fs::path(TESSARY_TEMPLATES_SOURCE) / "react-xr-developer", target, fs::copy_options::recursive);
    const fs::path npm = find_program("npm", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    GuardedProcess install(
        ProcessSpec{npm, {"ci", "--prefer-offline", "--no-audit", "--no-fund"}, target, tool_environment()});
    std::string output;
    const ProcessEnding ending = install.wait([&](std::string_view chunk) { output.append(chunk); });
    if (ending.exit_code != 0) {
      std::fprintf(stderr, "npm ci of the template failed:\n%s\n", output.c_str());
      // The empty path is cached by the static, so a failed install is not retried by later tests.
      return fs::path();
    }
    return target;
  }();
  return project;
}

// Snapshots holding content are written back; a nullopt snapshot means the file did not exist when
// first touched, so it is deleted. The project's tests folder is removed afterwards whether or not
// a test created it.
ProjectEdits::~ProjectEdits() {
  for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
    std::error_code ignored;
    if (it->second) {
      write_file(project_ / it->first, *it->second);
    } else {
      fs::remove(project_ / it->first, ignored);
    }
  }
  std::error_code ignored;
  fs::remove_all(project_ / "tests", ignored);
}

void ProjectEdits::write(const std::string& path, const std::string& content) {
  // Only the first touch of a path records a snapshot, so a second write in the same test cannot
  // overwrite the true original.
  const bool seen =
      std::any_of(originals_.begin(), originals_.end(), [&](const auto& o) { return o.first == path; });
  if (!seen) originals_.emplace_back(path, read_file(project_ / path));
  write_file(project_ / path, content);
}

void ProjectEdits::remove(const std::string& path) {
  const bool seen =
      std::any_of(originals_.begin(), originals_.end(), [&](const auto& o) { return o.first == path; });
  if (!seen) originals_.emplace_back(path, read_file(project_ / path));
  std::error_code ignored;
  fs::remove(project_ / path, ignored);
}

// Occurrences are counted with overlap: in "aaa", "aa" is found at 0 and again at 1, so the call
// returns false. The change goes through write so the original is snapshotted.
bool ProjectEdits::replace(const std::string& path, const std::string& from, const std::string& to) {
  const auto text = read_file(project_ / path);
  if (!text) return false;
  const auto at = text->find(from);
  if (at == std::string::npos || text->find(from, at + 1) != std::string::npos) return false;
  std::string changed = *text;
  changed.replace(at, from.size(), to);
  write(path, changed);
  return true;
}

ViteServer::ViteServer(const fs::path& project) {
  process_ =
      std::make_unique<GuardedProcess>(ProcessSpec{project / "node_modules" / ".bin" / "vite",
                                                   {"--host", "127.0.0.1", "--port", "0", "--strictPort"},
                                                   project,
                                                   tool_environment()});
  // wait returns only when the process ends, so the thread keeps appending output for the whole
  // life of the server.
  reader_ = std::thread([this] {
    process_->wait([this](std::string_view chunk) {
      std::lock_guard lock(mutex_);
      output_.append(chunk);
    });
  });
  const std::regex local(R"(http://127\.0\.0\.1:(\d+)/)");
  wait_until([&] {
    std::lock_guard lock(mutex_);
    std::smatch match;
    if (!std::regex_search(output_, match, local)) return false;
    address_ = match.str(0);
    return true;
  });
}

ViteServer::~ViteServer() {
  // Stopping the process first lets wait return, otherwise the join below would block forever.
  process_->stop();
  if (reader_.joinable()) reader_.join();
}

std::string ViteServer::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// The project id is ignored and the server is started for the first folder only; later calls with
// any folder get that same server, and started_ counts launches.
std::string ViteSource::address(const std::string&, const fs::path& folder) {
  if (!server_) {
    server_ = std::make_unique<ViteServer>(folder);
    ++started_;
  }
  if (server_->address().empty()) throw std::runtime_error("Vite did not start: " + server_->output());
  return server_->address();
}

}  // namespace tessary::agent::testing
