/*
 * Finds the Unity editors, the `unity` CLI, Unreal engines, clang and adb on this Linux machine,
 * in their usual folders and in the extra ones given in ToolchainPlaces, and turns the findings
 * into the JSON the client reads. Missing or unreadable folders count as empty rather than
 * failing. A seen set keyed on each folder's weakly canonical path keeps one install reached by
 * two paths from being listed twice, so the first path that finds it wins. Lists are sorted newest
 * first with compare_versions, which compares the runs of digits as numbers. Program versions come
 * from running `--version` under a short time limit.
 */
#include "native/toolchains.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "process/command_runner.hpp"
#include "process/guarded_process.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"

namespace tessary::agent::native {
namespace {

namespace fs = std::filesystem;

// Asking a program its version must not hold the toolchains reply up for long.
constexpr std::chrono::seconds kVersionPatience{10};

// Unity's folder names for its build support modules, and the names the client shows them by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kUnityModules{{
    {"AndroidPlayer", "android"},
    {"iOSSupport", "ios"},
    {"VisionOSPlayer", "visionos"},
    {"WebGLSupport", "web"},
    {"MacStandaloneSupport", "mac"},
    {"WindowsStandaloneSupport", "windows"},
    {"LinuxStandaloneSupport", "linux"},
}};

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The result is sorted, so it does not depend on the order the directory lists its entries. An
// unreadable folder gives an empty list, and an error partway through keeps the entries read so
// far.
std::vector<fs::path> children(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> unity_modules(const fs::path& editor_folder) {
  std::vector<std::string> modules;
  for (const fs::path& engine : children(editor_folder / "Data" / "PlaybackEngines")) {
    if (!is_folder(engine)) continue;
    const std::string name = engine.filename().string();
    const auto known = std::find_if(kUnityModules.begin(), kUnityModules.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    // A module this service has no name for is still a module the user installed.
    modules.emplace_back(known != kUnityModules.end() ? std::string(known->second) : name);
  }
  // Sorted and deduplicated, so the modules come out alphabetical by the name the client shows.
  std::sort(modules.begin(), modules.end());
  modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
  return modules;
}

// `folder` is one editor (it holds Editor/Unity) or a folder of them, the way Unity Hub keeps them
// (<version>/Editor/Unity).
void add_unity_editors(const fs::path& folder, std::vector<UnityEditor>& out, std::set<fs::path>& seen) {
  // Returns true whenever the folder holds an executable Editor/Unity, even when it was already
  // seen, so that the caller does not go on to search inside it.
  const auto add_one = [&](const fs::path& version_folder) {
    const fs::path executable = version_folder / "Editor" / "Unity";
    if (!is_executable_file(executable)) return false;
    // The folder, not the program: several editors may be links to one program.
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(version_folder, error);
    // When canonicalising fails, the plain path serves as the key.
    if (!seen.insert(error ? version_folder : canonical).second) return true;
    out.push_back({version_folder.filename().string(), executable, unity_modules(version_folder / "Editor")});
    return true;
  };
  // A folder that is itself an editor is not searched. Otherwise each direct child is tried as a
  // version folder, and the search goes only one level deep.
  if (add_one(folder)) return;
  for (const fs::path& child : children(folder)) add_one(child);
}

// Unity Hub keeps the folder it installs new editors into as a JSON string.
std::optional<fs::path> hub_secondary_folder(const fs::path& home) {
  const auto text = read_file(home / ".config" / "UnityHub" / "secondaryInstallPath.json");
  if (!text) return std::nullopt;
  // Parsing with exceptions turned off yields a discarded value on bad JSON. That value is not a
  // string, so bad JSON gives nothing.
  const Json value = Json::parse(*text, nullptr, false);
  if (!value.is_string() || value.get<std::string>().empty()) return std::nullopt;
  return fs::path(value.get<std::string>());
}

std::optional<std::string> unreal_version(const fs::path& engine) {
  const auto text = read_file(engine / "Build" / "Build.version");
  if (!text) return std::nullopt;
  const Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  // Only integer fields count. A missing MajorVersion or MinorVersion gives no version, and a
  // missing patch becomes 0: {"MajorVersion":5,"MinorVersion":4} gives "5.4.0".
  const auto number = [&](const char* key) -> std::optional<long long> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
  };
  const auto major = number("MajorVersion");
  const auto minor = number("MinorVersion");
  if (!major || !minor) return std::nullopt;
  return std::to_string(*major) + "." + std::to_string(*minor) + "." +
         std::to_string(number("PatchVersion").value_or(0));
}

// `folder` is an engine's install folder (it holds Engine/) or the Engine folder itself.
void add_unreal_engine(const fs::path& folder, std::vector<UnrealEngine>& out, std::set<fs::path>& seen) {
  // Tries folder/Engine first, then the folder itself. The first one with a readable version is
  // used, and the function returns there whether or not that engine was new.
  for (const fs::path& engine : {folder / "Engine", folder}) {
    const auto version = unreal_version(engine);
    if (!version) continue;
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(engine, error);
    if (seen.insert(error ? engine : canonical).second) out.push_back({*version, engine});
    return;
  }
}

// Candidates come in this order: ~/UnrealEngine, ~/Unreal Engine/UE_*, /opt/UnrealEngine*, then
// the configured folders. Because of the seen set, the earliest path to an engine is the one kept.
std::vector<fs::path> unreal_candidates(const ToolchainPlaces& places) {
  std::vector<fs::path> candidates;
  if (!places.home.empty()) {
    candidates.push_back(places.home / "UnrealEngine");
    for (const fs::path& child : children(places.home / "Unreal Engine")) {
      if (child.filename().string().starts_with("UE_")) candidates.push_back(child);
    }
  }
  for (const fs::path& child : children("/opt")) {
    if (child.filename().string().starts_with("UnrealEngine")) candidates.push_back(child);
  }
  candidates.insert(candidates.end(), places.unreal_engines.begin(), places.unreal_engines.end());
  return candidates;
}

// The first line a program prints for `--version`, or nothing when it does not answer in time.
std::string version_line(const fs::path& program) {
  // Nothing cancels this token, so only the run's time limit ends it early.
  llm::CancelToken cancel;
  const auto result =
      runs::run_bounded(program, {"--version"}, fs::temp_directory_path(), {kVersionPatience, 4096}, cancel);
  if (!result.succeeded()) return "";
  const std::string_view output = result.output;
  // When the output has no newline, find returns npos, and substr keeps the whole output.
  return trimmed(output.substr(0, output.find('\n')));
}

// Reports the first engine, in the order given, whose Linux_x64 SDK folder has a child whose name
// contains "clang". Without one it falls back to clang++ on PATH, and without that it returns a
// default CppCompiler: not ready, with nothing found.
CppCompiler find_cpp(const std::vector<UnrealEngine>& engines, const std::string& path) {
  // Unreal builds with the clang it brings along; only without it does the system's count.
  for (const UnrealEngine& engine : engines) {
    const fs::path sdks = engine.engine / "Extras" / "ThirdPartyNotUE" / "SDKs" / "HostLinux" / "Linux_x64";
    for (const fs::path& toolchain : children(sdks)) {
      if (toolchain.filename().string().find("clang") == std::string::npos) continue;
      return {true, "the clang that comes with Unreal Engine " + engine.version + " (" +
                        toolchain.filename().string() + ")"};
    }
  }
  const fs::path clang = find_program("clang++", path);
  if (clang.empty()) return {};
  const std::string version = version_line(clang);
  // When `--version` gives nothing, the word "clang" is used in its place.
  return {true, (version.empty() ? std::string("clang") : version) + " at " + clang.string()};
}

// Reads each run of digits as a number and skips everything else: "6000.0.23f1" gives [6000, 0,
// 23, 1] and "6000.0.9f1" gives [6000, 0, 9, 1]. A run too long for long long is recorded as 0.
std::vector<long long> version_numbers(std::string_view text) {
  std::vector<long long> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    numbers.push_back(error == std::errc() ? value : 0);
    i = static_cast<std::size_t>(end - text.data());
    if (error != std::errc()) ++i;
  }
  return numbers;
}

// "6000.0.23f1" gives "6000". A version with no dot is returned whole.
std::string major_of(std::string_view version) {
  return std::string(version.substr(0, version.find('.')));
}

}  // namespace

// The number lists compare element by element, so [6000,0,9,1] < [6000,0,23,1] gives -1, and a
// shorter prefix is smaller ("5.4" < "5.4.1"). When the numbers tie, the plain text comparison
// decides, so equal results mean equal strings. That comparison may return any negative or
// positive value, not only -1 or 1.
int compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_numbers(a);
  const auto y = version_numbers(b);
  if (x < y) return -1;
  if (y < x) return 1;
  return a.compare(b);
}

// Unity folders are searched in this order: the Hub's own, the Hub's secondary folder, then the
// configured ones. stable_sort keeps that order among editors with equal versions.
Toolchains discover_toolchains(const ToolchainPlaces& places) {
  Toolchains found;
  std::set<fs::path> seen;
  if (!places.home.empty())
    add_unity_editors(places.home / "Unity" / "Hub" / "Editor", found.unity_editors, seen);
  if (!places.home.empty()) {
    if (const auto secondary = hub_secondary_folder(places.home))
      add_unity_editors(*secondary, found.unity_editors, seen);
  }
  for (const fs::path& folder : places.unity_editors) add_unity_editors(folder, found.unity_editors, seen);
  std::stable_sort(
      found.unity_editors.begin(), found.unity_editors.end(),
      [](const UnityEditor& a, const UnityEditor& b) { return compare_versions(a.version, b.version) > 0; });

  if (const fs::path cli = find_program("unity", places.path); !cli.empty()) {
    found.unity_cli = cli;
    found.unity_cli_version = version_line(cli);
  }

  // Unreal engines get their own seen set, separate from the Unity one.
  std::set<fs::path> seen_engines;
  for (const fs::path& folder : unreal_candidates(places))
    add_unreal_engine(folder, found.unreal_engines, seen_engines);
  std::stable_sort(found.unreal_engines.begin(), found.unreal_engines.end(),
                   [](const UnrealEngine& a, const UnrealEngine& b) {
                     return compare_versions(a.version, b.version) > 0;
                   });
  // find_cpp gets the list already sorted, so when several engines bring a clang, the newest
  // engine's clang is the one reported.
  found.cpp = find_cpp(found.unreal_engines, places.path);
  return found;
}

Json toolchains_record(const Toolchains& found) {
  Json unity{{"editors", Json::array()}};
  if (found.unity_cli) {
    unity["cli"] = found.unity_cli->string();
    unity["cliVersion"] = found.unity_cli_version;
  }
  for (const UnityEditor& editor : found.unity_editors) {
    unity["editors"].push_back(Json{{"version", editor.version}, {"modules", editor.modules}});
  }
  Json unreal{{"editors", Json::array()}};
  for (const UnrealEngine& engine : found.unreal_engines)
    unreal["editors"].push_back(Json{{"version", engine.version}});
  // `needs` is always present, while `found` appears only when something was found. cppInstall is
  // always idle.
  Json cpp{{"ready", found.cpp.ready},
           {"needs",
            "clang: the one that comes with Unreal Engine, or your distribution's (sudo apt install clang)"}};
  if (!found.cpp.found.empty()) cpp["found"] = found.cpp.found;
  unreal["cpp"] = std::move(cpp);
  // Nothing installs a compiler here with one click: on Linux it comes with the engine or the distribution.
  return Json{{"unity", std::move(unity)},
              {"xcode", nullptr},
              {"unreal", std::move(unreal)},
              {"cppInstall", Json{{"state", "idle"}}}};
}

// An exact version match wins. Otherwise the newest editor with the same major version is chosen:
// for wanted "6000.0.9f1", with 6000.0.23f1 and 2022.3.1f1 installed, it picks 6000.0.23f1. An
// empty `wanted` accepts every editor, so the newest overall is chosen. The pointer points into
// `editors` and stays valid only while that vector is unchanged.
const UnityEditor* editor_for(const std::vector<UnityEditor>& editors, std::string_view wanted) {
  for (const UnityEditor& editor : editors) {
    if (editor.version == wanted) return &editor;
  }
  const UnityEditor* best = nullptr;
  for (const UnityEditor& editor : editors) {
    if (!wanted.empty() && major_of(editor.version) != major_of(wanted)) continue;
    if (best == nullptr || compare_versions(editor.version, best->version) > 0) best = &editor;
  }
  return best;
}

// Reads the file line by line, trimming each line. The first line that starts with the key gives
// the trimmed rest: "m_EditorVersion: 6000.0.23f1" gives "6000.0.23f1". A last line without a
// newline is read too.
std::string unity_project_version(const fs::path& project) {
  const auto text = read_file(project / "ProjectSettings" / "ProjectVersion.txt");
  if (!text) return "";
  std::string_view rest = *text;
  constexpr std::string_view kKey = "m_EditorVersion:";
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    if (line.starts_with(kKey)) return trimmed(line.substr(kKey.size()));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "";
}

std::optional<fs::path> find_adb(const ToolchainPlaces& places) {
  // A configured adb is returned as given, without checking that it exists.
  if (places.adb) return *places.adb;
  const fs::path adb = find_program("adb", places.path);
  if (adb.empty()) return std::nullopt;
  return adb;
}

}  // namespace tessary::agent::native
