#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/path_guard.hpp"

namespace tessary::agent {

// The Gaussian-splat worlds of a project: each a folder public/worlds/{name} holding the splat file and a
// world.json that says where it came from ({"own": true, "file": "…", "yUp": false, …}; a generated world
// also has the "prompt" it was made from, and a "collider" file when it has a collision shape).
inline constexpr std::string_view kWorldsFolder = "public/worlds";
inline constexpr std::uintmax_t kMaxWorldBytes = 512ull * 1024 * 1024;
const std::vector<std::string>& world_file_types();  // extensions without dots

struct World {
  std::string name;
  bool own = false;
  std::uintmax_t bytes = 0;
  bool collider = false;
  std::optional<std::string> prompt;
};

std::vector<World> list_worlds(const PathGuard& project);

// Copies a splat file of this computer (an absolute path) into a new world named after it; returns the name.
std::string add_world(const PathGuard& project, std::string_view file, bool y_up);

// Removes a world and everything in its folder. Error not_found when there is none of that name.
void remove_world(const PathGuard& project, std::string_view name);

// A world name made of the file's name: lower case, letters and digits, dashes between ("My Scan.spz" →
// "my-scan").
std::string world_name_for(std::string_view file_name);

}  // namespace tessary::agent
