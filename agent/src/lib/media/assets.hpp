#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_guard.hpp"

namespace tessary::agent {

// The extension of the file a path names, in lower case, without its dot; empty when it has none (a
// leading dot starts a hidden name, not an extension).
std::string extension_of(std::string_view path);

// What a media or model file of a project is, by its extension.
struct AssetKind {
  std::string kind;                 // "model", "image", "audio", "video" or "engine"
  std::optional<std::string> what;  // for engine files: what the engine calls it ("Unity scene")
};

// Nothing for files that are not assets (sources, configuration, text).
std::optional<AssetKind> asset_kind(std::string_view path);

// The media type to answer a file's bytes with ("application/octet-stream" when it is not known).
std::string content_type_for(std::string_view path);

// The folders into which added models, images and sound go: those of the engine when the project is a
// Unity or Unreal project, else the web app's public folder.
struct AssetFolders {
  std::string model;
  std::string image;
  std::string audio;
  std::string video;
};
AssetFolders asset_folders(const std::filesystem::path& root);

struct Asset {
  std::string path;
  std::string kind;
  std::uintmax_t bytes = 0;
  std::optional<std::string> what;
};

// Every asset of the project, in path order.
std::vector<Asset> list_assets(const std::filesystem::path& root);

// Copies a file of this computer (an absolute path) into the folder its kind goes to and returns where it
// landed (project-relative). A file of the same name and content that is there already is reused; one of
// the same name and other content gets a free name ("tree-2.glb"). Throws Error for a path that is not an
// absolute path of a readable regular file, a kind that is not an asset, or a file over `max_bytes`.
inline constexpr std::uintmax_t kMaxAssetBytes = 2ull * 1024 * 1024 * 1024;
std::string add_asset(const PathGuard& project, std::string_view source,
                      std::uintmax_t max_bytes = kMaxAssetBytes);

// Opens a file of this computer given by an absolute path for copying; used for assets and worlds.
struct SourceFile {
  UniqueFd fd;
  std::uintmax_t bytes = 0;
  std::string name;  // its file name
};
SourceFile open_source_file(std::string_view path);

// Whether two open files have the same content (both read from their start).
bool same_content(int a, int b);

}  // namespace tessary::agent
