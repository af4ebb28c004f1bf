#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::agent {

// Project ids: short, made at random, and safe as a path segment, in a URL and as a file name.
std::string new_project_id();
// What the service accepts as an id: 1 to 64 of a-z, 0-9, "-" and "_" (ids made elsewhere may be longer than
// ours, but never carry anything a path or address would have to escape).
bool is_project_id(std::string_view text);
// A new id for which `taken` says false.
std::string unique_project_id(const std::function<bool(const std::string&)>& taken);

// The longest project name, in characters.
inline constexpr std::size_t kMaxProjectNameChars = 100;

// The name as it is kept: control characters become spaces, runs of white space one space, the ends are
// trimmed, and nothing left gives "Untitled". Throws Error invalid for a name that is too long or not UTF-8.
std::string clean_project_name(std::string_view name);

// The name of a project's folder in the projects folder: the project name with the characters that file
// managers, shells and build tools stumble on replaced by "-", without leading dots, cut to a sane length.
// "Untitled" when nothing is left.
std::string folder_name_for(std::string_view project_name);

// `base`, else "base 2", "base 3", ... : the first for which `taken` says false.
std::string unique_folder_name(const std::string& base, const std::function<bool(const std::string&)>& taken);

}  // namespace tessary::agent
