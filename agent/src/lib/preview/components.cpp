/*
 * Finds the Node.js and the Chromium-based browser on this computer and keeps the user's choices
 * about them in a JSON settings file. load reads that file leniently and falls back to defaults;
 * change checks a patch strictly, rewrites the whole file and returns record, which reports the
 * runtime, the browser in use with its version, and the stored choices. browser_in_use settles the
 * browser from the "own" choice, TESSARY_SCENE_BROWSER, the PATH and fixed places, in that order.
 * mutex_ guards each read-modify-write of the settings file and the version cache.
 */
#include "preview/components.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "process/command_runner.hpp"
#include "process/guarded_process.hpp"
#include "util/atomic_file.hpp"
#include "util/domain_error.hpp"
#include "util/text.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Checked after trimming, in bytes.
constexpr std::size_t kMaxBrowserPathBytes = 4096;
// A program that takes longer than this to print its version is taken to have none.
constexpr std::chrono::seconds kVersionTime{10};

// An entry matches only when the name is followed by '=', so "PATHX=…" or a bare "PATH" never
// count as PATH; the first match wins, and "PATH=" gives an empty value.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// A relative or empty path is never a program; otherwise it must be a regular file this process
// may execute.
bool is_program(const fs::path& path) {
  std::error_code error;
  return path.is_absolute() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Where the browsers' packages put them when that is not on the PATH.
const std::vector<fs::path>& usual_places() {
  static const std::vector<fs::path> places = {
      "/usr/bin/chromium",
      "/usr/bin/chromium-browser",
      "/snap/bin/chromium",
      "/usr/lib/chromium/chromium",
      "/usr/bin/google-chrome",
      "/usr/bin/google-chrome-stable",
      "/opt/google/chrome/chrome",
      "/usr/bin/microsoft-edge",
      "/usr/bin/microsoft-edge-stable",
      "/opt/microsoft/msedge/msedge",
      "/usr/bin/brave-browser",
      "/opt/brave.com/brave/brave-browser",
      "/var/lib/flatpak/exports/bin/org.chromium.Chromium",
  };
  return places;
}

[[noreturn]] void refuse(const std::string& message) {
  throw Error(ErrorKind::invalid, message);
}

// For allowed {"auto", "own"} the message reads: must be "auto" or "own". A value that is not a
// string and an unknown string get that same message.
std::string one_of(const Json& value, std::string_view member,
                   std::initializer_list<std::string_view> allowed, std::string_view what) {
  std::string choices;
  for (const std::string_view choice : allowed) {
    if (!choices.empty()) choices += " or ";
    choices += "\"" + std::string(choice) + "\"";
  }
  const std::string message =
      "The setting \"" + std::string(member) + "\" (" + std::string(what) + ") must be " + choices + ".";
  if (!value.is_string()) refuse(message);
  const std::string text = value.get<std::string>();
  for (const std::string_view choice : allowed) {
    if (text == choice) return text;
  }
  refuse(message);
}

// null clears the choice to an empty path, and so does text that is empty after trimming. Any
// other path must have no control character (below 0x20 or DEL) and start with '/'.
std::string browser_path_of(const Json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) refuse("The browser's path must be text, such as /usr/bin/chromium.");
  const std::string path = trimmed(value.get<std::string>());
  if (path.size() > kMaxBrowserPathBytes) refuse("The browser's path is too long.");
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      refuse("The browser's path may not contain control characters.");
    }
  }
  if (!path.empty() && path.front() != '/') {
    refuse("The browser's path must be a full path, such as /usr/bin/chromium, not \"" + path + "\".");
  }
  return path;
}

}  // namespace

const std::vector<std::string>& browser_names() {
  static const std::vector<std::string> names = {
      "chromium",       "chromium-browser",      "google-chrome", "google-chrome-stable",
      "microsoft-edge", "microsoft-edge-stable", "brave-browser"};
  return names;
}

// "Chromium 120.0.6099.224 snap" gives "120.0.6099.224". In "x86_64 v20.11.1", the 86 follows a
// letter and is skipped up to the '_', the 64 has no dot and is passed over, and 20.11.1 follows a
// 'v', so it is returned. A run such as "7." loses its trailing dot and, having none left, is no
// version.
std::optional<std::string> version_in(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    // Inside a word ("x86"), but a leading v ("v20.11.1") is part of how versions are written.
    if (i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1])) && text[i - 1] != 'v') {
      while (i + 1 < text.size() && std::isalnum(static_cast<unsigned char>(text[i + 1]))) ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
      ++end;
    std::string_view found = text.substr(i, end - i);
    while (!found.empty() && found.back() == '.') found.remove_suffix(1);
    if (found.find('.') != std::string_view::npos) return std::string(found);
    i = end;
  }
  return std::nullopt;
}

Components::Components(Options options) : options_(std::move(options)) {}

// takes no lock itself; record, change and browser_path call it while holding mutex_. A file that
// is missing or unreadable, or not an object, gives the defaults. Unknown runtime or browser
// values keep the defaults, and browserPath is taken as stored, without the checks change applies.
Components::Settings Components::load() const {
  Settings settings;
  std::optional<std::string> text;
  try {
    text = read_file(options_.settings_file);
  } catch (const std::exception& error) {
    spdlog::warn("the components settings cannot be read: {}", error.what());
  }
  if (!text) return settings;
  const Json stored = Json::parse(*text, nullptr, false);
  if (!stored.is_object()) {
    spdlog::warn("{} is not a JSON object; the components use their defaults",
                 options_.settings_file.string());
    return settings;
  }
  const auto pick = [&](std::string_view key, std::initializer_list<std::string_view> allowed,
                        std::string& into) {
    const auto found = stored.find(key);
    if (found == stored.end() || !found->is_string()) return;
    for (const std::string_view choice : allowed) {
      if (*found == choice) into = std::string(choice);
    }
  };
  pick("runtime", {"builtin", "system"}, settings.runtime);
  pick("browser", {"auto", "own"}, settings.browser);
  if (const auto path = stored.find("browserPath"); path != stored.end() && path->is_string()) {
    settings.browser_path = path->get<std::string>();
  }
  return settings;
}

// The "own" choice is used only while it is an executable, else the search below runs. A non-empty
// TESSARY_SCENE_BROWSER decides alone: a path that is no program gives no browser, with no
// fallback.
std::optional<Components::Browser> Components::browser_in_use(const Settings& settings) const {
  if (settings.browser == "own" && is_program(settings.browser_path)) {
    return Browser{settings.browser_path, "own"};
  }
  if (const auto chosen = env_value(options_.env, "TESSARY_SCENE_BROWSER"); chosen && !chosen->empty()) {
    if (is_program(*chosen)) return Browser{*chosen, "system"};
    return std::nullopt;
  }
  const std::string path = env_value(options_.env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (const std::string& name : browser_names()) {
    if (fs::path found = find_program(name, path); !found.empty()) return Browser{std::move(found), "system"};
  }
  for (const fs::path& place : usual_places()) {
    if (is_program(place)) return Browser{place, "system"};
  }
  return std::nullopt;
}

// A cache hit needs the file's time to be readable and unchanged; a cached "no version" is
// returned too, so such a program is not started again until it changes. When its time cannot be
// read, the result is not cached.
std::optional<std::string> Components::version_of(const fs::path& program) {
  std::error_code error;
  const auto stamp = fs::last_write_time(program, error);
  {
    std::lock_guard lock(mutex_);
    if (const auto known = versions_.find(program);
        !error && known != versions_.end() && known->second.first == stamp) {
      return known->second.second;
    }
  }
  // The lock is not held while the program runs (up to kVersionTime), so other calls are not held
  // up; two threads may both run it and store the same result. The token never fires, so only the
  // time limit ends the run.
  std::optional<std::string> version;
  try {
    llm::CancelToken never;
    const runs::CommandResult result =
        runs::run_bounded(program, {"--version"}, "/", runs::CommandLimits{kVersionTime, 4096}, never);
    if (result.succeeded()) version = version_in(result.output);
  } catch (const std::exception& failure) {
    spdlog::warn("{} --version could not run: {}", program.string(), failure.what());
  }
  if (!error) {
    std::lock_guard lock(mutex_);
    versions_[program] = {stamp, version};
  }
  return version;
}

Json Components::record() {
  Settings settings;
  {
    std::lock_guard lock(mutex_);
    settings = load();
  }
  const std::string path = env_value(options_.env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  const fs::path node = find_program("node", path);
  // A node that is found but prints no version reads as "none" below. The runtime choice in the
  // settings does not change what is active.
  const std::optional<std::string> system = node.empty() ? std::nullopt : version_of(node);

  Json runtime = Json::object();
  runtime["active"] = system ? "system" : "none";
  runtime["builtin"] = nullptr;
  runtime["system"] = system ? Json(*system) : Json(nullptr);

  Json browser = Json::object();
  if (const auto found = browser_in_use(settings)) {
    browser["path"] = found->path.string();
    browser["source"] = found->source;
    const auto version = version_of(found->path);
    browser["version"] = version ? Json(*version) : Json(nullptr);
  } else {
    browser["path"] = nullptr;
  }

  return Json{{"runtime", std::move(runtime)},
              {"browser", std::move(browser)},
              {"settings",
               {{"runtime", settings.runtime},
                {"browser", settings.browser},
                {"browserPath", settings.browser_path}}}};
}

// The patch is either the settings themselves or an object whose only member is "settings". Every
// key is checked before anything is written, so a refusal leaves the file as it was; an empty
// patch writes nothing.
Json Components::change(const Json& patch) {
  if (!patch.is_object()) refuse("The components settings must be a JSON object.");
  const Json* changes = &patch;
  if (const auto inner = patch.find("settings"); inner != patch.end()) {
    if (!inner->is_object() || patch.size() != 1) {
      refuse("The components settings must be one object, such as {\"runtime\": \"system\"}.");
    }
    changes = &*inner;
  }
  if (!changes->empty()) {
    std::lock_guard lock(mutex_);
    Settings settings = load();
    for (const auto& [key, value] : changes->items()) {
      if (key == "runtime") {
        settings.runtime = one_of(value, key, {"builtin", "system"}, "what runs your projects");
      } else if (key == "browser") {
        settings.browser = one_of(value, key, {"auto", "own"}, "what checks that scenes load");
      } else if (key == "browserPath") {
        settings.browser_path = browser_path_of(value);
      } else {
        refuse("There is no components setting \"" + key +
               "\"; the settings are runtime, browser and browserPath.");
      }
    }
    const Json stored{
        {"runtime", settings.runtime}, {"browser", settings.browser}, {"browserPath", settings.browser_path}};
    try {
      write_file_atomically(options_.settings_file, stored.dump(2) + "\n");
    } catch (const std::exception& error) {
      throw Error(ErrorKind::failed,
                  std::string("The components settings could not be saved: ") + error.what());
    }
  }
  // record takes mutex_ itself, so it is called only after the lock above is released; std::mutex
  // is not recursive.
  return record();
}

void Components::install_browser() {
  throw Error(
      ErrorKind::conflict,
      "Tessary does not download a browser on Linux. Install Chromium with your package manager (sudo apt "
      "install chromium), then it is found by itself.");
}

std::optional<fs::path> Components::browser_path() {
  Settings settings;
  {
    std::lock_guard lock(mutex_);
    settings = load();
  }
  // The settings are copied under the lock; resolving the browser reads only options_ and the file
  // system, so it runs without it.
  const auto found = browser_in_use(settings);
  if (!found) return std::nullopt;
  return found->path;
}

}  // namespace tessary::agent
