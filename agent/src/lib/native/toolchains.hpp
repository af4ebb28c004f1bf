#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api.hpp"

namespace tessary::agent::native {

// Where to look for engines besides their usual places, as the service was started.
struct ToolchainPlaces {
  std::filesystem::path home;                         // the user's home folder
  std::string path;                                   // PATH, for the `unity` CLI, clang and adb
  std::vector<std::filesystem::path> unity_editors;   // TESSARY_UNITY_EDITORS
  std::vector<std::filesystem::path> unreal_engines;  // TESSARY_UNREAL_ENGINES
  std::optional<std::filesystem::path> adb;           // TESSARY_ADB
};

struct UnityEditor {
  std::string version;               // as Unity Hub names its folder ("6000.0.23f1")
  std::filesystem::path executable;  // …/Editor/Unity
  std::vector<std::string> modules;  // build targets: android, ios, visionos, web, mac, windows, linux
};

struct UnrealEngine {
  std::string version;           // "5.4.4", from Build.version
  std::filesystem::path engine;  // the folder named Engine, which holds Binaries/ and Build/
};

// The C++ compiler Unreal needs for projects with C++ code: its own bundled clang, else a system one.
struct CppCompiler {
  bool ready = false;
  std::string found;  // what was found, in words; empty when nothing
};

struct Toolchains {
  std::vector<UnityEditor> unity_editors;  // newest first
  std::optional<std::filesystem::path> unity_cli;
  std::string unity_cli_version;
  std::vector<UnrealEngine> unreal_engines;  // newest first
  CppCompiler cpp;
};

// Looks at this computer now: Unity Hub's editor folders (its own and the secondary install folder it was
// told about), the `unity` CLI on PATH, Unreal Engine's usual install folders, and clang. Asks the CLI and
// clang their versions, each within a few seconds.
Toolchains discover_toolchains(const ToolchainPlaces& places);

// The toolchains record the client reads (`xcode` is null: Xcode exists only on a Mac).
Json toolchains_record(const Toolchains& found);

// Orders engine versions the way their makers number them ("6000.0.9f1" < "6000.0.23f1"); negative,
// zero or positive.
int compare_versions(std::string_view a, std::string_view b);

// The Unity Editor a project that names `wanted` (its ProjectVersion.txt) opens in: that version, else the
// newest one of the same major version; nothing when there is none.
const UnityEditor* editor_for(const std::vector<UnityEditor>& editors, std::string_view wanted);

// The `m_EditorVersion` a Unity project names in ProjectSettings/ProjectVersion.txt; empty when it names
// none.
std::string unity_project_version(const std::filesystem::path& project);

// adb: TESSARY_ADB when given, else the one on PATH; nothing when neither.
std::optional<std::filesystem::path> find_adb(const ToolchainPlaces& places);

}  // namespace tessary::agent::native
