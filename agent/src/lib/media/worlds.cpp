/*
 * Lists, adds and removes a project's Gaussian-splat worlds, each a subfolder of kWorldsFolder
 * reached through PathGuard. list_worlds reads every visible, non-symlink subfolder, its optional
 * world.json and the sizes of its regular files, then sorts by name. add_world checks a source
 * file's extension, size and, for PLY, its first bytes, then takes the first free name built from
 * world_name_for and writes the splat before its world.json. remove_world accepts only a checked
 * name that is a real directory, not a link.
 */
#include "media/worlds.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "http/api.hpp"
#include "media/assets.hpp"
#include "util/atomic_file.hpp"
#include "util/json_depth.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;

// Cap on a world name's length; world_name_for stops adding characters once it is reached, so a
// name is at most 60 characters.
constexpr std::size_t kMaxWorldNameChars = 60;
// Names tried are base, base-2 … base-999 before add_world gives up with conflict.
constexpr int kMaxNameTries = 999;

// UTC time to the second, stored as world.json's addedAt.
std::string now_iso() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string types_text() {
  std::string text;
  // Joins the extensions for error messages, giving ".spz, .ply, .splat, .ksplat".
  for (const auto& type : world_file_types()) text += (text.empty() ? "." : ", .") + type;
  return text;
}

}  // namespace

const std::vector<std::string>& world_file_types() {
  static const std::vector<std::string> types{"spz", "ply", "splat", "ksplat"};
  return types;
}

std::string world_name_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // With no dot, or only a leading one, the whole name is the stem, so ".spz" gives "spz" rather
  // than an empty stem.
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  std::string name;
  bool dash = false;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte < 0x80 test keeps only ASCII letters and digits whatever the locale; every other
    // byte only marks that a dash is due.
    if (std::isalnum(byte) && byte < 0x80) {
      // A dash is written only before the next kept character and never first, so runs of
      // separators collapse to one and the name neither starts nor ends with a dash: "  My__Scan!"
      // gives "my-scan".
      if (dash && !name.empty()) name.push_back('-');
      dash = false;
      name.push_back(static_cast<char>(std::tolower(byte)));
      if (name.size() >= kMaxWorldNameChars) break;
    } else {
      dash = true;
    }
  }
  // A name with no ASCII letters or digits, such as "+++.ply", falls back to "world".
  return name.empty() ? "world" : name;
}

std::vector<World> list_worlds(const PathGuard& project) {
  std::vector<World> worlds;
  if (!project.exists(kWorldsFolder)) return worlds;
  const fs::path folder = project.existing(kWorldsFolder);
  std::error_code error;
  // An error opening or stepping the folder ends the listing quietly with the worlds found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    // The symlink test comes first because is_directory follows links; a linked folder is never
    // listed.
    if (it->is_symlink(entry_error) || !it->is_directory(entry_error)) continue;
    // A hidden folder is a world still arriving (or one that never finished): not a world yet.
    if (it->path().filename().string().starts_with(".")) continue;
    World world;
    world.name = it->path().filename().string();
    Json description = Json::object();
    // A missing or non-object world.json leaves the defaults: not own, no prompt.
    if (const auto text = read_file(it->path() / "world.json")) {
      description = parse_json(*text);
      if (!description.is_object()) description = Json::object();
    }
    world.own = description.value("own", false) == true;
    if (const auto prompt = description.find("prompt"); prompt != description.end() && prompt->is_string()) {
      world.prompt = prompt->get<std::string>();
    }
    // Only regular files directly in the world's folder count toward bytes; a file whose stem is
    // collider or collision marks a collision shape.
    for (fs::directory_iterator file(it->path(), entry_error), done; !entry_error && file != done;
         file.increment(entry_error)) {
      std::error_code file_error;
      if (file->is_symlink(file_error) || !file->is_regular_file(file_error)) continue;
      world.bytes += file->file_size(file_error);
      const std::string stem = file->path().stem().string();
      if (stem == "collider" || stem == "collision") world.collider = true;
    }
    if (const auto collider = description.find("collider");
        collider != description.end() && collider->is_string()) {
      // world.json may also name the collider file; it counts only if that file exists as a
      // regular file.
      world.collider =
          world.collider || fs::is_regular_file(it->path() / collider->get<std::string>(), entry_error);
    }
    worlds.push_back(std::move(world));
  }
  std::sort(worlds.begin(), worlds.end(), [](const World& a, const World& b) { return a.name < b.name; });
  return worlds;
}

std::string add_world(const PathGuard& project, std::string_view file, bool y_up) {
  SourceFile source = open_source_file(file);
  const std::string extension = extension_of(source.name);
  const auto& types = world_file_types();
  if (std::find(types.begin(), types.end(), extension) == types.end()) {
    throw Error(ErrorKind::invalid,
                "\"" + source.name + "\" is not a Gaussian splat file (" + types_text() + ").");
  }
  // The message shows sizes in whole MB: a 600 MB file reads "600 MB; the limit is 512 MB".
  if (source.bytes > kMaxWorldBytes) {
    throw Error(ErrorKind::too_large, "\"" + source.name + "\" is too large for a world (" +
                                          std::to_string(source.bytes / (1024 * 1024)) +
                                          " MB; the limit is " +
                                          std::to_string(kMaxWorldBytes / (1024 * 1024)) + " MB).");
  }
  if (extension == "ply") {
    char head[3] = {};
    // pread reads at offset 0 without moving the descriptor's offset, which write_file_from then
    // copies from.
    if (::pread(source.fd.get(), head, sizeof head, 0) != 3 || std::string_view(head, 3) != "ply") {
      throw Error(ErrorKind::invalid, "\"" + source.name + "\" is not a PLY file.");
    }
  }
  const std::string base = world_name_for(source.name);
  for (int number = 1; number <= kMaxNameTries; ++number) {
    const std::string name = number == 1 ? base : base + "-" + std::to_string(number);
    const std::string folder = std::string(kWorldsFolder) + "/" + name;
    // Any existing entry of that name, hidden or not, makes the loop try the next number.
    if (project.exists(folder)) continue;
    const std::string splat = name + "." + extension;
    // The splat is written before world.json, so if the copy throws no world.json is left naming a
    // missing splat.
    project.write_file_from(folder + "/" + splat, source.fd.get());
    const Json description{{"name", name}, {"own", true},           {"file", splat},
                           {"yUp", y_up},  {"source", source.name}, {"addedAt", now_iso()}};
    project.write_file(folder + "/world.json", description.dump(2) + "\n");
    return name;
  }
  throw Error(ErrorKind::conflict, "There are too many worlds named like \"" + base + "\".");
}

void remove_world(const PathGuard& project, std::string_view name) {
  // check_name runs before the name is joined into a path.
  check_name(name, "world name");
  const std::string folder = std::string(kWorldsFolder) + "/" + std::string(name);
  std::error_code error;
  const bool is_world =
      project.exists(kWorldsFolder) &&
      fs::is_directory(fs::symlink_status(project.existing(kWorldsFolder) / std::string(name), error));
  // A failed remove is reported as not_found, the same as a missing world.
  if (!is_world || !project.remove(folder))
    throw Error(ErrorKind::not_found, "There is no world \"" + std::string(name) + "\" in this project.");
}

}  // namespace tessary::agent
