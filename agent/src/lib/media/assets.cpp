/*
 * Maps file extensions to asset kinds and media types, and copies a file given by an absolute path
 * into a project. extension_of feeds both lookup tables: asset_kind reads only the asset table,
 * while content_type_for falls back to a second table and then to a generic binary type. add_asset
 * ties the rest together. open_source_file validates and opens the source, and asset_kind picks a
 * kind. asset_folders then picks the destination folder from the project's layout. Finally, a
 * numbered-name loop uses same_content to reuse an identical existing copy instead of writing a
 * second one.
 */
#include "media/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "files/project_tree.hpp"
#include "http/api.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Longest source path accepted, in bytes; longer paths are refused as invalid before any system
// call is made.
constexpr std::size_t kMaxSourcePathBytes = 4096;
// Highest suffix number add_asset tries: attempt 1 uses the plain name, attempts 2 through 999 use
// "-2" to "-999", and after that it gives up with a conflict.
constexpr int kMaxNameTries = 999;

// One row of the extension table: kind becomes AssetKind::kind, what is set only for engine files,
// and type is the media type content_type_for answers with.
struct Known {
  const char* kind;
  const char* what;  // nullptr: none
  const char* type;
};

// Built once on first call and shared afterwards. Keys are lower-case extensions without a dot,
// matching what extension_of returns. The transparent std::less<> comparator lets lookups be made
// with a string_view as well as a std::string.
const std::map<std::string, Known, std::less<>>& known_extensions() {
  static const std::map<std::string, Known, std::less<>> table{
      // models
      {"glb", {"model", nullptr, "model/gltf-binary"}},
      {"gltf", {"model", nullptr, "model/gltf+json"}},
      {"obj", {"model", nullptr, "model/obj"}},
      {"stl", {"model", nullptr, "model/stl"}},
      {"3mf", {"model", nullptr, "model/3mf"}},
      {"pcd", {"model", nullptr, "application/octet-stream"}},
      {"fbx", {"model", nullptr, "application/octet-stream"}},
      {"ply", {"model", nullptr, "application/octet-stream"}},
      {"dae", {"model", nullptr, "model/vnd.collada+xml"}},
      {"usdz", {"model", nullptr, "model/vnd.usdz+zip"}},
      {"usd", {"model", nullptr, "application/octet-stream"}},
      {"usda", {"model", nullptr, "text/plain; charset=utf-8"}},
      {"usdc", {"model", nullptr, "application/octet-stream"}},
      {"vrm", {"model", nullptr, "application/octet-stream"}},
      {"blend", {"model", nullptr, "application/octet-stream"}},
      // images
      {"png", {"image", nullptr, "image/png"}},
      {"jpg", {"image", nullptr, "image/jpeg"}},
      {"jpeg", {"image", nullptr, "image/jpeg"}},
      {"webp", {"image", nullptr, "image/webp"}},
      {"gif", {"image", nullptr, "image/gif"}},
      {"svg", {"image", nullptr, "image/svg+xml"}},
      {"bmp", {"image", nullptr, "image/bmp"}},
      {"avif", {"image", nullptr, "image/avif"}},
      {"ktx2", {"image", nullptr, "image/ktx2"}},
      {"hdr", {"image", nullptr, "image/vnd.radiance"}},
      {"exr", {"image", nullptr, "image/x-exr"}},
      {"tga", {"image", nullptr, "image/x-tga"}},
      {"tif", {"image", nullptr, "image/tiff"}},
      {"tiff", {"image", nullptr, "image/tiff"}},
      // sound
      {"mp3", {"audio", nullptr, "audio/mpeg"}},
      {"wav", {"audio", nullptr, "audio/wav"}},
      {"ogg", {"audio", nullptr, "audio/ogg"}},
      {"oga", {"audio", nullptr, "audio/ogg"}},
      {"flac", {"audio", nullptr, "audio/flac"}},
      {"m4a", {"audio", nullptr, "audio/mp4"}},
      {"aac", {"audio", nullptr, "audio/aac"}},
      {"opus", {"audio", nullptr, "audio/opus"}},
      {"weba", {"audio", nullptr, "audio/webm"}},
      // video
      {"mp4", {"video", nullptr, "video/mp4"}},
      {"m4v", {"video", nullptr, "video/mp4"}},
      {"webm", {"video", nullptr, "video/webm"}},
      {"mov", {"video", nullptr, "video/quicktime"}},
      {"mkv", {"video", nullptr, "video/x-matroska"}},
      {"ogv", {"video", nullptr, "video/ogg"}},
      {"avi", {"video", nullptr, "video/x-msvideo"}},
      // files of the native engines
      {"unity", {"engine", "Unity scene", "application/octet-stream"}},
      {"prefab", {"engine", "Unity prefab", "application/octet-stream"}},
      {"mat", {"engine", "Unity material", "application/octet-stream"}},
      {"asset", {"engine", "Unity asset", "application/octet-stream"}},
      {"anim", {"engine", "Unity animation", "application/octet-stream"}},
      {"controller", {"engine", "Unity animator controller", "application/octet-stream"}},
      {"shadergraph", {"engine", "Unity shader graph", "application/octet-stream"}},
      {"uasset", {"engine", "Unreal Engine asset", "application/octet-stream"}},
      {"umap", {"engine", "Unreal Engine level", "application/octet-stream"}},
      {"reality", {"engine", "Reality Composer scene", "application/octet-stream"}},
  };
  return table;
}

// Types of files that are not assets but are read raw all the same (model companions, sources).
const std::map<std::string, const char*, std::less<>>& other_types() {
  // Consulted only by content_type_for, after the asset table; these extensions are never assets,
  // so asset_kind and list_assets ignore them.
  static const std::map<std::string, const char*, std::less<>> table{
      {"bin", "application/octet-stream"},
      {"mtl", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"spz", "application/octet-stream"},
      {"splat", "application/octet-stream"},
  };
  return table;
}

// Makes user-given text fit for an error message. It keeps at most the first 120 bytes and
// replaces each control byte (below 0x20) with '?', so a path with a newline cannot break the
// message. Bytes 0x80 and above pass through unchanged, so a multi-byte character may be cut at
// the limit.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 120)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return out;
}

// "tree.glb" → "tree-2.glb"
std::string numbered(std::string_view name, int number) {
  // The suffix goes before the last dot, so "a.tar.gz" with 3 becomes "a.tar-3.gz". With no dot,
  // or only a leading dot as in ".hidden", it is appended instead: ".hidden-3".
  const auto dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(number);
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace

// Only the last path component is looked at, so "/x/dir.d/Model" has no extension while
// "/x/Model.GLB" gives "glb". A name ending in a dot ("model.") yields an empty string, as does a
// name whose only dot is the leading one.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Unknown and empty extensions both miss the table and give nullopt; what stays nullopt unless the
// table row carries a description.
std::optional<AssetKind> asset_kind(std::string_view path) {
  const auto& table = known_extensions();
  const auto found = table.find(extension_of(path));
  if (found == table.end()) return std::nullopt;
  AssetKind kind{found->second.kind, std::nullopt};
  if (found->second.what != nullptr) kind.what = found->second.what;
  return kind;
}

std::string content_type_for(std::string_view path) {
  const std::string extension = extension_of(path);
  // Asset types are looked up first, then other_types. Anything else, including a name without an
  // extension, is answered as application/octet-stream.
  if (const auto found = known_extensions().find(extension); found != known_extensions().end()) {
    return found->second.type;
  }
  if (const auto found = other_types().find(extension); found != other_types().end()) return found->second;
  return "application/octet-stream";
}

// The layout is detected in order. A root with both Assets and ProjectSettings subfolders wins
// first, then any top-level entry ending in .uproject, otherwise the web layout under public.
// Filesystem errors (missing root, unreadable folder) are not thrown; they just let detection fall
// through to the next case.
AssetFolders asset_folders(const fs::path& root) {
  std::error_code error;
  if (fs::is_directory(root / "Assets", error) && fs::is_directory(root / "ProjectSettings", error)) {
    return {"Assets/Models", "Assets/Textures", "Assets/Audio", "Assets/Video"};
  }
  // Only direct children of root are scanned, not subfolders, so a project file nested one level
  // down is not recognized.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".uproject") {
      // Unreal imports these into its own assets; they wait here until the agent or the editor does.
      return {"SourceArt/Models", "SourceArt/Textures", "SourceArt/Audio", "SourceArt/Video"};
    }
  }
  return {"public/models", "public/images", "public/audio", "public/video"};
}

// Each project file whose extension is in the asset table becomes one Asset, in the order
// list_project_files returns them. The path string is moved out of the file entry, which is not
// used again.
std::vector<Asset> list_assets(const fs::path& root) {
  std::vector<Asset> assets;
  for (auto& file : list_project_files(root)) {
    auto kind = asset_kind(file.path);
    if (!kind) continue;
    assets.push_back({std::move(file.path), kind->kind, file.bytes, kind->what});
  }
  return assets;
}

// Checks run cheapest first: empty path, then a NUL byte or more than 4096 bytes, then not
// absolute; only after that is the file opened. The returned descriptor is positioned at the start
// of the file, and bytes is the size at the moment of the fstat.
SourceFile open_source_file(std::string_view path) {
  if (path.empty()) throw Error(ErrorKind::invalid, "A file is needed: give its full path on this computer.");
  if (path.find('\0') != std::string_view::npos || path.size() > kMaxSourcePathBytes) {
    throw Error(ErrorKind::invalid, "That is not a path of a file on this computer.");
  }
  if (path.front() != '/') {
    throw Error(ErrorKind::invalid,
                "Give the full path of the file on this computer (it starts with \"/\"), not \"" +
                    shown(path) + "\".");
  }
  const std::string text(path);
  SourceFile source;
  // O_NONBLOCK keeps the open itself from hanging when the path names a FIFO with no writer.
  // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  source.fd.reset(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!source.fd) {
    // Missing files map to not_found and permission problems to forbidden; any other errno escapes
    // as std::system_error rather than Error.
    if (errno == ENOENT || errno == ENOTDIR) {
      throw Error(ErrorKind::not_found, "There is no file \"" + shown(path) + "\" on this computer.");
    }
    if (errno == EACCES || errno == EPERM) {
      throw Error(ErrorKind::forbidden, "Tessary may not read \"" + shown(path) + "\".");
    }
    throw std::system_error(errno, std::generic_category(), "cannot open " + text);
  }
  struct stat info {};
  if (::fstat(source.fd.get(), &info) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + text);
  // Directories, devices and FIFOs are refused here, after open succeeded, so the check applies to
  // the very file that was opened rather than to the path a second time.
  if (!S_ISREG(info.st_mode)) throw Error(ErrorKind::invalid, "\"" + shown(path) + "\" is not a file.");
  // Reads from here on may wait for the disk like any other read.
  ::fcntl(source.fd.get(), F_SETFL, ::fcntl(source.fd.get(), F_GETFL) & ~O_NONBLOCK);
  source.bytes = static_cast<std::uintmax_t>(info.st_size);
  // name is only the last component ("/home/u/tree.glb" gives "tree.glb"). It decides both the
  // asset kind and the name used in the project, and check_name may still refuse it.
  source.name = fs::path(text).filename().string();
  check_name(source.name, "file name");
  return source;
}

// Reads a in chunks of up to 64 KiB and, for each chunk, reads exactly as many bytes from b,
// looping because a read may return fewer bytes than asked. Any read error, or b ending before a,
// gives false. When a reaches end of file, the zero-length chunk compares equal and b must also be
// at its end, so a longer b gives false. Both offsets are left wherever reading stopped.
bool same_content(int a, int b) {
  char left[65536];
  char right[65536];
  for (;;) {
    const ssize_t got_left = ::read(a, left, sizeof left);
    if (got_left < 0) return false;
    std::size_t filled = 0;
    while (filled < static_cast<std::size_t>(got_left)) {
      const ssize_t got_right = ::read(b, right + filled, static_cast<std::size_t>(got_left) - filled);
      if (got_right <= 0) return false;
      filled += static_cast<std::size_t>(got_right);
    }
    if (std::memcmp(left, right, filled) != 0) return false;
    if (got_left == 0) {
      char extra;
      return ::read(b, &extra, 1) == 0;
    }
  }
}

// The source is opened and checked before the project layout is read, and the kind is decided by
// the source's file name, not by its content.
std::string add_asset(const PathGuard& project, std::string_view source_path, std::uintmax_t max_bytes) {
  SourceFile source = open_source_file(source_path);
  const auto kind = asset_kind(source.name);
  // Engine files count as assets when listing but cannot be added; only model, image, audio and
  // video kinds get past here.
  if (!kind || kind->kind == "engine") {
    throw Error(ErrorKind::invalid,
                "Tessary cannot tell what kind of asset \"" + shown(source.name) +
                    "\" is. Add models (.glb, .gltf, .obj, .stl, .fbx, …), images, sound or video.");
  }
  // The message rounds both sizes down to whole MiB: a 2.5 GiB file against the default 2 GiB
  // limit reads "2560 MB; the limit is 2048 MB".
  if (source.bytes > max_bytes) {
    throw Error(ErrorKind::too_large, "\"" + shown(source.name) + "\" is too large to add (" +
                                          std::to_string(source.bytes / (1024 * 1024)) +
                                          " MB; the limit is " + std::to_string(max_bytes / (1024 * 1024)) +
                                          " MB).");
  }
  const AssetFolders folders = asset_folders(project.root());
  // Video is the fallback branch, and only video kinds can reach it, since unknown and engine
  // kinds were refused above.
  const std::string& folder = kind->kind == "model"   ? folders.model
                              : kind->kind == "image" ? folders.image
                              : kind->kind == "audio" ? folders.audio
                                                      : folders.video;
  // Tries "tree.glb", then "tree-2.glb", "tree-3.glb" and so on. The first free name gets the
  // copy, and an existing file with identical bytes is returned instead of copying again.
  for (int number = 1; number <= kMaxNameTries; ++number) {
    const std::string name = number == 1 ? source.name : numbered(source.name, number);
    const std::string target = folder + "/" + name;
    if (!project.exists(target)) {
      // The source offset is at the start here: either nothing has read it yet, or every earlier
      // content comparison was followed by a rewind.
      project.write_file_from(target, source.fd.get());
      return target;
    }
    // The same file added twice lands once.
    OpenedFile there = project.open_file(target);
    // Comparing sizes first avoids reading either file when the lengths already differ.
    if (static_cast<std::uintmax_t>(there.size) == source.bytes) {
      const bool same = same_content(there.fd.get(), source.fd.get());
      ::lseek(source.fd.get(), 0, SEEK_SET);
      if (same) return target;
    }
  }
  // Reached only when all 999 names are taken by files with different content.
  throw Error(ErrorKind::conflict,
              "There are too many files named like \"" + shown(source.name) + "\" in " + folder + ".");
}

}  // namespace tessary::agent
