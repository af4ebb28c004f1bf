#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::agent {

// Every file the service keeps is written through these, so that a reader (or a crash half-way) never sees a
// partly written file. Failures throw std::system_error whose text names the file.

// Writes `content` to a temporary file beside `target`, flushes it to disk and renames it over `target`.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// Like write_file_atomically, but only when `target` does not exist yet: returns false, and leaves the file
// alone, when another writer got there first.
bool create_file_atomically(const std::filesystem::path& target, std::string_view content);

// The whole content of a file, or nothing when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tessary::agent
