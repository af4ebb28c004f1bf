#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/api.hpp"

namespace tessary::agent {

// What runs projects and what checks that their scenes load, as found on this computer, and the user's
// choices about both. The record (`runtime`, `browser`, `settings`) is what the Components section of the
// settings shows.
//
// - Runtime: this platform's bundle carries no Node.js of its own, so `builtin` is always null and the
//   projects run with the Node.js on the PATH (`active` "system"; "none" when there is none). Choosing
//   `builtin` is kept as the user's wish and changes nothing here.
// - Browser: the first Chromium-based browser found on the PATH or in its usual places (`source`
//   "system"), or the program the user chose (`browser` "own" with `browserPath`, `source` "own") while
//   that is an executable; when it is not, the found one is used and the record says so by its source.
//   TESSARY_SCENE_BROWSER (a path) replaces the search, for tests and CI; a path that is no program there
//   means no browser.
// - Tessary never downloads a browser on Linux: the record never carries `download`.
//
// The choices live in one JSON file, written atomically. Every method may be called from any thread.
class Components {
 public:
  struct Options {
    std::filesystem::path settings_file;
    std::vector<std::string> env;  // where PATH and TESSARY_SCENE_BROWSER are read ("NAME=value")
  };

  explicit Components(Options options);

  Json record();

  // Applies a partial settings object ({"runtime": …, "browser": …, "browserPath": …}, or the same inside
  // "settings") and returns the new record. Throws Error invalid, naming what is wrong, and changes nothing
  // then.
  Json change(const Json& patch);

  // Always throws Error: Tessary leaves the browser to the system's package manager here.
  [[noreturn]] void install_browser();

  // The browser that checks that scenes load, or nothing when there is none.
  std::optional<std::filesystem::path> browser_path();

 private:
  struct Settings {
    std::string runtime = "builtin";
    std::string browser = "auto";
    std::string browser_path;
  };
  struct Browser {
    std::filesystem::path path;
    std::string source;
  };

  Settings load() const;
  std::optional<Browser> browser_in_use(const Settings& settings) const;
  std::optional<std::string> version_of(const std::filesystem::path& program);

  Options options_;
  std::mutex mutex_;
  // program → (its modification time, its version), so that a record does not start every program again.
  std::map<std::filesystem::path, std::pair<std::filesystem::file_time_type, std::optional<std::string>>>
      versions_;
};

// The browser programs looked for, in order, by name on the PATH and then in their usual places.
const std::vector<std::string>& browser_names();

// The first version number ("120.0.6099.224", "20.11.1") in what a program printed for --version.
std::optional<std::string> version_in(std::string_view text);

}  // namespace tessary::agent
